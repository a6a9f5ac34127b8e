#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30), starting
# from its committed seed corpus. Any crash, leak, timeout or failed check
# fails the script; the input that caused it is left in the build directory.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      build dir: $FUZZ_BUILD_DIR or build-fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(utf8 date convert operators arrays progid utf8_diff text_diff)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out"

common=(-std=c++17 -g -O1 -fno-exceptions -fno-omit-frame-pointer -I"$root/vevor"
        -fsanitize=address,undefined -fno-sanitize-recover=all)
# The runtime and the component, instrumented for coverage but without a main.
for src in vevor/vevor.cpp component/QUIRE.cpp; do
  obj="$out/$(basename "$src" .cpp).o"
  "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link -c "$root/$src" -o "$obj"
done
for t in "${targets[@]}"; do
  "$cxx" "${common[@]}" -fsanitize=fuzzer "$root/fuzz/$t.cpp" "$out/vevor.o" "$out/QUIRE.o" \
    -ldl -o "$out/fuzz_$t"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for t in "${targets[@]}"; do
  work="$out/corpus-$t"
  mkdir -p "$work" "$out/findings-$t"
  max_len=4096
  [ "$t" = utf8 ] && max_len=1024
  log="$out/fuzz_$t.log"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  if "$out/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
       -print_final_stats=1 -artifact_prefix="$out/findings-$t/" \
       "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $t: ${runs:-?} executions in ${secs}s, no finding"
  else
    echo "fuzz $t: FINDING (see $log and $out/findings-$t/)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
