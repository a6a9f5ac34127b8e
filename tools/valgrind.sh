#!/usr/bin/env bash
# Runs the test suite under valgrind memcheck: any memory error or definite or
# indirect leak fails the run.   tools/valgrind.sh [BUILD_DIR]   (default build-valgrind)
# The build is an ordinary one (no sanitizers), since those replace the heap.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-valgrind}
cmake -S "$root" -B "$out" -DQUIRE_WERROR=ON -DQUIRE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j"$(nproc)" --target quire_tests quire_helper_tests quire_threads
vg=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
    --suppressions="$root/tools/valgrind.supp" --quiet)
"${vg[@]}" "$out/tests/quire_tests" --gtest_brief=1
"${vg[@]}" "$out/tests/quire_helper_tests" --gtest_brief=1
"${vg[@]}" "$out/tests/quire_threads" --gtest_brief=1
