#!/bin/sh
# The 64-bit ARM build as CI runs it: configure, build and run the whole
# suite for aarch64 under qemu-aarch64, once with g++ and once with clang++.
# The suite's own abi.exports compares the module's exports with
# tests/abi/exports.txt (read with aarch64-linux-gnu-nm), and link.no_undefined
# asks the target's loader.
#   tools/cross_check.sh [BUILD_ROOT]   builds in BUILD_ROOT/gcc and BUILD_ROOT/clang
#                                       (default: build-cross/ in the source tree)
# JOBS sets the parallelism (default: every core this process may use).
# Needs g++-aarch64-linux-gnu, qemu-user, googletest (its sources) and clang.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$src/build-cross}
jobs=${JOBS:-$(nproc)}

for compiler in gcc clang; do
  case $compiler in
    gcc) toolchain=$src/cmake/toolchains/aarch64-linux-gnu.cmake ;;
    clang) toolchain=$src/cmake/toolchains/aarch64-linux-gnu-clang.cmake ;;
  esac
  dir=$root/$compiler
  echo "== aarch64, $compiler: $dir"
  cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUIRE_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A build for the host would pass the suite as well: make sure it is not one.
  if ! aarch64-linux-gnu-readelf -h "$dir/QUIRE.so" | grep -q 'Machine: *AArch64'; then
    echo "cross_check: $dir/QUIRE.so is not an aarch64 module"
    exit 1
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
done
echo "cross_check: the suite passes for aarch64 with g++ and clang++"
