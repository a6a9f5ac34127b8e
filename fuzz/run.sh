#!/usr/bin/env bash
# Builds the fuzz targets from the fuzz preset (clang++, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for SECONDS
# (default 30), starting from its committed seed corpus. Any crash, leak,
# timeout or failed check fails the script; the input that caused it is left
# in the build directory.
#
#   fuzz/run.sh [-j N | --parallel] [SECONDS] [TARGET...]
#       build dir: $FUZZ_BUILD_DIR or build-fuzz
#   -j N        run up to N targets at once (default 1)
#   --parallel  run every target at once
# Each target runs for SECONDS either way; the summary comes in target order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
par=1
while [ $# -gt 0 ]; do
  case $1 in
    -j) par=$2; shift 2 ;;
    -j*) par=${1#-j}; shift ;;
    --parallel) par=0; shift ;;
    *) break ;;
  esac
done
secs=${1:-30}
shift || true
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}

(cd "$root" && cmake --preset fuzz -B "$out" >/dev/null)
out=$(cd "$out" && pwd)
targets=("$@")
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$out" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
else
  cmake --build "$out" -j"$(nproc)" --target fuzzers
  mapfile -t targets < "$out/fuzz_targets.txt"
fi
[ "$par" -gt 0 ] || par=${#targets[@]}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Runs one target; its one-line summary goes to fuzz_T.result, its status to
# fuzz_T.status, so that targets run at once report in a fixed order.
fuzz_one() {
  local t=$1 work="$out/corpus-$1" log="$out/fuzz_$1.log" max_len=4096
  mkdir -p "$work" "$out/findings-$t"
  [ "$t" = utf8 ] && max_len=1024
  # New inputs go to the scratch corpus; the committed seeds are only read.
  if "$out/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
       -print_final_stats=1 -artifact_prefix="$out/findings-$t/" \
       "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $t: ${runs:-?} executions in ${secs}s, no finding" >"$out/fuzz_$t.result"
    echo 0 >"$out/fuzz_$t.status"
  else
    { echo "fuzz $t: FINDING (see $log and $out/findings-$t/)"; tail -n 40 "$log"; } >"$out/fuzz_$t.result"
    echo 1 >"$out/fuzz_$t.status"
  fi
}

rm -f "$out"/fuzz_*.result "$out"/fuzz_*.status
if [ "$par" -le 1 ]; then
  for t in "${targets[@]}"; do
    fuzz_one "$t"
    cat "$out/fuzz_$t.result"
  done
else
  echo "fuzz: ${#targets[@]} targets, $par at a time, ${secs}s each"
  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n || true; done
    fuzz_one "$t" &
  done
  wait
  for t in "${targets[@]}"; do cat "$out/fuzz_$t.result"; done
fi
status=0
for t in "${targets[@]}"; do
  [ "$(cat "$out/fuzz_$t.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
