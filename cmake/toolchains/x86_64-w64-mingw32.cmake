# Windows x64, built on Linux with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build/win32-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
#
# The -posix compilers: the default (win32) thread model of mingw-w64's libstdc++ has no
# std::mutex, std::thread or std::condition_variable. Headers, libraries and CMake packages are
# looked for only under the target's folder, so nothing built for the build machine is picked up;
# programs are the build machine's own (node, asked where the Node-API headers are; ctest; wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_blakekit_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_blakekit_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_blakekit_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_blakekit_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_blakekit_triple}-windres)
set(CMAKE_DLLTOOL ${_blakekit_triple}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${_blakekit_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With wine installed, Windows executables run here too: CTest, and GoogleTest's discovery of the
# tests at build time, start them through it. WINEPREFIX and WINEDEBUG come from the environment
# (scripts that run the tests set them). An emulator given on the command line is left as it is.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BLAKEKIT_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
  if(BLAKEKIT_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${BLAKEKIT_WINE64}")
  endif()
endif()

# Self-contained binaries: the C and C++ runtimes of GCC and winpthreads linked in, so that an
# addon (or a test) needs no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll beside it,
# only what every Windows has (KERNEL32, msvcrt) and the host's node.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
