#!/usr/bin/env bash
# Builds QUIRE.so and the thread stress test with ThreadSanitizer and runs it;
# any race report fails the run.   tests/threads/run_tsan.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-tsan}
cxx=${CXX_TSAN:-clang++}
mkdir -p "$out"
# Absolute: the test links the module into a registry by this path.
out=$(cd "$out" && pwd)
flags=(-std=c++17 -g -O1 -fno-exceptions -fsanitize=thread -fno-omit-frame-pointer -I"$root/vevor")
"$cxx" "${flags[@]}" -fPIC -shared -fvisibility=hidden "$root/component/QUIRE.cpp" \
  "$root/vevor/vevor.cpp" -ldl -o "$out/QUIRE.so"
"$cxx" "${flags[@]}" -I"$root/tests" -DQUIRE_MODULE_PATH="\"$out/QUIRE.so\"" \
  "$root/tests/threads/stress.cpp" "$out/QUIRE.so" -Wl,-rpath,"$out" -lgtest -lgtest_main \
  -pthread -ldl -o "$out/quire_threads_tsan"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$out/quire_threads_tsan"
