#!/bin/sh
# Installs the Debian packages that a step of the build needs, or names the missing ones.
# Usage: scripts/deps.sh [GROUP...]   groups: build (the default), test, fuzz, package, bench
set -eu

# Each group lists its packages one per line, so that additions merge cleanly.

# Building the programs: compiler, build tools and the libraries they link.
build_packages() {
  cat <<'LIST'
build-essential
cmake
pkg-config
help2man
libncurses-dev
libcups2-dev
libhpdf-dev
libxlsxwriter-dev
libboost-dev
libssl-dev
libsodium-dev
fonts-dejavu-core
LIST
}

# The tests: test libraries, a terminal emulator, a print server, PDF text extraction, other
# locales, spreadsheet readers for the batch's workbooks and CSV, and the tools that check the
# .deb, its man pages and its service unit, and install it into a fresh Debian root.
test_packages() {
  cat <<'LIST'
libgtest-dev
libgmock-dev
libbenchmark-dev
libvterm-dev
cups-daemon
cups-client
poppler-utils
locales
unzip
chromium
chromium-driver
python3-selenium
python3-openpyxl
gnumeric
LIST
  package_packages
  cat <<'LIST'
lintian
man-db
systemd
debootstrap
LIST
}

# The fuzz targets: clang with the sanitizer and libFuzzer runtime of the installed version.
fuzz_packages() {
  echo clang
  clang_runtime_package
}

# The benchmarks: the benchmark library, numpy for the vectorised baseline of the batch, and
# GNU time for the peak memory of a run; for the browser's baselines a WebSocket echo and the
# same program in a web terminal.
bench_packages() {
  cat <<'LIST'
libbenchmark-dev
python3-numpy
time
python3-websockets
shellinabox
LIST
}

# The Debian package: CPack reads the libraries' dependencies with dpkg-shlibdeps.
package_packages() {
  cat <<'LIST'
dpkg-dev
file
LIST
}

# The runtime of whichever clang is installed (libclang-rt-N-dev); before clang is installed,
# the generic package, which pulls in the runtime of the distribution's default clang.
clang_runtime_package() {
  major=""
  if command -v clang >/dev/null 2>&1; then
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
  fi
  if [ -n "$major" ]; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-rt-dev"
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

[ $# -gt 0 ] || set -- build
wanted=""
for group in "$@"; do
  case $group in
    build | test | fuzz | package | bench) wanted="$wanted $("${group}_packages" | tr '\n' ' ')" ;;
    *)
      echo "$0: unknown group '$group' (build, test, fuzz, package or bench)" >&2
      exit 2
      ;;
  esac
done

missing=""
for p in $wanted; do
  case " $missing " in *" $p "*) continue ;; esac
  installed "$p" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
    # The fuzz runtime follows the clang just installed, if that is a different version.
    case " $* " in
      *" fuzz "*)
        runtime=$(clang_runtime_package)
        installed "$runtime" || apt-get install -y -q --no-install-recommends "$runtime"
        ;;
    esac
  else
    echo "Missing packages:$missing" >&2
    echo "Install them as root, for example with: sudo apt-get install -y$missing" >&2
    exit 1
  fi
fi

# The locale tests run the program in German and French number formats: those locales are
# built from the locales package's sources once.
ensure_locales() {
  absent=""
  for name in "$@"; do
    # "locale -a" spells de_DE.UTF-8 as de_DE.utf8.
    locale -a 2>/dev/null | grep -qx "${name%.UTF-8}.utf8" || absent="$absent $name"
  done
  [ -z "$absent" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Locales missing:$absent; the tests that need them are skipped." >&2
    echo "Build them as root, for example with: sudo $0 test" >&2
    return 0
  fi
  for name in $absent; do
    if grep -q "^# *$name UTF-8" /etc/locale.gen; then
      sed -i "s/^# *$name UTF-8/$name UTF-8/" /etc/locale.gen
    elif ! grep -q "^$name UTF-8" /etc/locale.gen; then
      echo "$name UTF-8" >>/etc/locale.gen
    fi
  done
  locale-gen
}

case " $* " in
  *" test "*) ensure_locales de_DE.UTF-8 fr_FR.UTF-8 ;;
esac
