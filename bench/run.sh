#!/usr/bin/env bash
# bench: build the module and the benchmark in Release, count each row's
# allocations in a process of their own, then time every case in several
# processes (interleaved rounds in each) and print the pooled table: per row
# the module's and the peer's time per call, the median of the per-round
# ratios against the target, the allocations per call and how far the
# processes' own medians lie apart.
#   bench/run.sh [build-dir] [quire_bench flags, e.g. --filter "BSTR -> R8"]
# QUIRE_BENCH_PROCESSES: timed processes pooled (default 3).
# QUIRE_BENCH_ROUNDS: rounds per process (default 31).
# QUIRE_BENCH_CPUS: the CPUs the timed processes run on (taskset list; the
#   two-thread rows use the first two); the build runs where the script does.
# QUIRE_BENCH_CMAKE_ARGS: more configure flags, e.g. -DQUIRE_SIMD=OFF.
# simdutf joins as a peer when ../shared/peers/simdutf (beside the checkout)
# or QUIRE_BENCH_SIMDUTF names its amalgamated sources.
#   taskset -c 0-9 env QUIRE_BENCH_CPUS=10,11 bench/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
[ $# -gt 0 ] && shift
simdutf="${QUIRE_BENCH_SIMDUTF:-$root/../shared/peers/simdutf}"
args=()
if [ -f "$simdutf/simdutf.h" ] && [ -f "$simdutf/simdutf.cpp" ]; then
  args+=("-DQUIRE_BENCH_SIMDUTF=$(cd "$simdutf" && pwd)")
fi
read -r -a extra <<<"${QUIRE_BENCH_CMAKE_ARGS:-}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUIRE_TESTS=OFF "${args[@]}" \
  "${extra[@]}" >/dev/null
cmake --build "$build" -j8 --target quire_bench quire_bench_allocs >/dev/null

pin=()
[ -n "${QUIRE_BENCH_CPUS:-}" ] && pin=(taskset -c "$QUIRE_BENCH_CPUS")
out="$build/bench-rounds"
rm -rf "$out" && mkdir -p "$out"
"$build/quire_bench_allocs" --raw "$out/allocs" "$@"
for p in $(seq 1 "${QUIRE_BENCH_PROCESSES:-3}"); do
  echo "== timed process $p" >&2
  "${pin[@]}" "$build/quire_bench" --rounds "${QUIRE_BENCH_ROUNDS:-31}" --raw "$out/rounds.$p" "$@"
done
echo "== $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo +changes)," \
  "$(nproc --all) cores, timed on ${QUIRE_BENCH_CPUS:-$(taskset -pc $$ | sed 's/.*: //')}"
exec "$build/quire_bench" --report "$out"/rounds.* "$out/allocs"
