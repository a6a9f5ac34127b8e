#!/usr/bin/env bash
# Builds QUIRE.so and the thread stress test from the tsan preset
# (ThreadSanitizer, clang) and runs it; any race report fails the run.
#   tests/threads/run_tsan.sh [BUILD_DIR]      (default build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-tsan}
mkdir -p "$out"
# Absolute: the test links the module into a registry by this path.
out=$(cd "$out" && pwd)
(cd "$root" && cmake --preset tsan -B "$out" >/dev/null)
cmake --build "$out" -j"$(nproc)" --target quire_threads
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$out/tests/quire_threads"
