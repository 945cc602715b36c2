#!/bin/sh
# Runs every fuzz_* binary of a build folder for a number of seconds, each on its seed corpus.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR SECONDS" >&2; exit 2; }
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)

found=0
status=0
for bin in "$build"/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  name=${name#fuzz_}
  seeds="$root/fuzz/corpus/$name"
  # New inputs go to a folder of the build, so the checked-in seeds stay as they are.
  work="$build/fuzz-work/$name"
  mkdir -p "$work" "$build/fuzz-artifacts"
  echo "== fuzz_$name for ${seconds}s"
  set -- "$work"
  [ -d "$seeds" ] && set -- "$work" "$seeds"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$@"; then
    echo "fuzz_$name found a failure; see $build/fuzz-artifacts/" >&2
    status=1
  fi
done
[ $found -eq 1 ] || { echo "no fuzz_* binaries in $build" >&2; exit 1; }
exit $status
