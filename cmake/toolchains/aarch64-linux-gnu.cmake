# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu); aarch64-linux-gnu-clang.cmake is the same with
# clang++. Tests run under qemu-aarch64 with the target's libraries from
# QUIRE_TARGET_ROOT, so ctest needs no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUIRE_TARGET_TRIPLE aarch64-linux-gnu)
set(QUIRE_TARGET_ROOT /usr/${QUIRE_TARGET_TRIPLE})

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_C_COMPILER ${QUIRE_TARGET_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${QUIRE_TARGET_TRIPLE}-g++)
endif()

# Libraries, headers and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH ${QUIRE_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binutils that read the target's files (nm for the export list).
set(CMAKE_NM ${QUIRE_TARGET_TRIPLE}-nm CACHE FILEPATH "nm of the target")

# The target's dynamic loader, which the undefined-symbol check runs.
set(QUIRE_TARGET_LOADER ${QUIRE_TARGET_ROOT}/lib/ld-linux-aarch64.so.1)

# Every target program ctest starts, and every one a test starts itself
# (tests read this list back), runs in the emulator.
find_program(QUIRE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIRE_QEMU_AARCH64} -L ${QUIRE_TARGET_ROOT})
