#!/bin/sh
# Installs the Debian packages the build and the tests need, or says which are missing.
set -eu

PACKAGES="build-essential cmake pkg-config libncurses-dev libgtest-dev libgmock-dev \
libbenchmark-dev libvterm-dev libcups2-dev libhpdf-dev cups-daemon cups-client \
poppler-utils clang libclang-rt-14-dev locales"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
