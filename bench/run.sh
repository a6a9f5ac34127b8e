#!/usr/bin/env bash
# bench: build the module and the benchmark in Release and run every case with
# repetitions, interleaved so that a noisy machine hits module and peer alike;
# the table at the end gives per case the module's and the peer's time per
# operation (medians), their ratio against the target and the module's
# allocations.
#   bench/run.sh [build-dir] [extra benchmark flags...]
# QUIRE_BENCH_REPS sets the repetitions (default 9), QUIRE_BENCH_MIN_TIME the
# seconds per repetition (default 0.1). simdutf joins as a peer when
# ../shared/peers/simdutf (beside the checkout) or QUIRE_BENCH_SIMDUTF names
# its amalgamated sources. Pin it to a few cores on a shared machine:
#   taskset -c 8-11 bench/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
[ $# -gt 0 ] && shift
simdutf="${QUIRE_BENCH_SIMDUTF:-$root/../shared/peers/simdutf}"
peers=()
if [ -f "$simdutf/simdutf.h" ] && [ -f "$simdutf/simdutf.cpp" ]; then
  peers+=("-DQUIRE_BENCH_SIMDUTF=$(cd "$simdutf" && pwd)")
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUIRE_TESTS=OFF "${peers[@]}" >/dev/null
cmake --build "$build" -j4 --target quire_bench
exec "$build/quire_bench" \
  --benchmark_repetitions="${QUIRE_BENCH_REPS:-9}" \
  --benchmark_min_time="${QUIRE_BENCH_MIN_TIME:-0.1}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  "$@"
