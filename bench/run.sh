#!/usr/bin/env bash
# bench: build the module and the benchmark in Release and run every case with
# repetitions, interleaved so that a noisy machine hits module and baseline
# alike; the table at the end gives per case the module's and the baseline's
# time per operation (medians), their ratio and the module's allocations.
#   bench/run.sh [build-dir] [extra benchmark flags...]
# QUIRE_BENCH_REPS sets the repetitions (default 9).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUIRE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quire_bench
exec "$build/quire_bench" \
  --benchmark_repetitions="${QUIRE_BENCH_REPS:-9}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  "$@"
