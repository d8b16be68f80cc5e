# WebAssembly (wasm32-wasi), the package @blakekit/wasm32-wasi: the main addon's C++ built with
# Debian's clang-14, lld-14, wasi-libc and libc++ for wasm32-wasi (scripts/setup --wasm), run in
# Node through emnapi. `npm run build:wasm` (scripts/build-wasm) configures with this file:
#
#   cmake -S . -B build/wasm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/wasm32-wasi.cmake
#
# CMake 3.25 knows no WASI platform: cmake/wasi/Platform/WASI.cmake is a minimal one. The clang
# driver finds the wasi-libc sysroot (/usr/include/wasm32-wasi, /usr/lib/wasm32-wasi) and libc++
# by itself, so there is no --sysroot. Programs are the build machine's own (node, asked where the
# Node-API and emnapi files are).
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/../wasi")

set(_blakekit_wasm_target wasm32-wasi)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${_blakekit_wasm_target})
set(CMAKE_CXX_COMPILER_TARGET ${_blakekit_wasm_target})
set(CMAKE_ASM_COMPILER_TARGET ${_blakekit_wasm_target})
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "Archive indexer")

# A test program of CMake's checks is compiled, never run or linked into a module.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
