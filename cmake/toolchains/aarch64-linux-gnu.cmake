# 64-bit Arm Linux (glibc), built on another Linux machine with Debian's cross toolchain
# (g++-aarch64-linux-gnu):
#
#   cmake -S . -B build/arm64-... -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# The cross compiler already knows where the target's headers and libraries are, so there is no
# sysroot; find_* calls are confined to that same target folder for headers, libraries and CMake
# packages, so nothing built for the build machine is picked up by mistake. Programs are the build
# machine's own: node (asked where the Node-API headers are), ctest, qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_blakekit_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_blakekit_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_blakekit_triple}-g++)
set(CMAKE_ASM_COMPILER ${_blakekit_triple}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${_blakekit_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With qemu-user installed, arm64 executables run here too: CTest, and GoogleTest's discovery of
# the tests at build time, start them through it. -L gives qemu the target's dynamic loader and
# libraries. An emulator given on the command line is left as it is.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BLAKEKIT_QEMU_AARCH64 qemu-aarch64)
  if(BLAKEKIT_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${BLAKEKIT_QEMU_AARCH64};-L;/usr/${_blakekit_triple}")
  endif()
endif()
