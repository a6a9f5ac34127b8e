# Cross build for 64-bit ARM Linux with clang++, which takes the headers,
# libraries and linker of Debian's GCC cross toolchain (g++-aarch64-linux-gnu).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
