#!/bin/sh
# Runs every fuzz_* binary of a build folder for a number of seconds, each on its seed corpus,
# as many at once as there are cores (FUZZ_JOBS to choose): each target still gets the whole
# time on a core of its own. The logs are printed whole, one target after another.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR SECONDS" >&2; exit 2; }
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_JOBS:-$(nproc)}
logs="$build/fuzz-logs"
rm -rf "$logs"
mkdir -p "$logs" "$build/fuzz-artifacts"

# One target: its log, and a file that records its failure.
run_one() {
  bin=$1
  name=$(basename "$bin")
  name=${name#fuzz_}
  seeds="$root/fuzz/corpus/$name"
  # New inputs go to a folder of the build, so the checked-in seeds stay as they are.
  work="$build/fuzz-work/$name"
  mkdir -p "$work"
  set -- "$work"
  [ -d "$seeds" ] && set -- "$work" "$seeds"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$@" >"$logs/$name.log" 2>&1; then
    : >"$logs/$name.failed"
  fi
}

found=0
running=""
count=0
for bin in "$build"/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  found=1
  run_one "$bin" &
  running="$running $!"
  count=$((count + 1))
  # Every target takes the same time, so waiting for the oldest frees a core soonest.
  if [ "$count" -ge "$jobs" ]; then
    oldest=${running# }
    oldest=${oldest%% *}
    wait "$oldest" || true
    running=${running#* "$oldest"}
    count=$((count - 1))
  fi
done
wait
[ $found -eq 1 ] || { echo "no fuzz_* binaries in $build" >&2; exit 1; }

status=0
for bin in "$build"/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  name=$(basename "$bin")
  name=${name#fuzz_}
  echo "== fuzz_$name for ${seconds}s"
  cat "$logs/$name.log"
  if [ -e "$logs/$name.failed" ]; then
    echo "fuzz_$name found a failure; see $build/fuzz-artifacts/" >&2
    status=1
  fi
done
exit $status
