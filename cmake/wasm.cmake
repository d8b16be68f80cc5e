# The WebAssembly build (cmake/toolchains/wasm32-wasi.cmake): the main addon as a WASI reactor
# that emnapi runs in Node, for the package @blakekit/wasm32-wasi. Included instead of mimalloc.cmake:
# - the module allocates from the C library (wasi-libc's dlmalloc): an instance is one thread with
#   a heap of its own, where mimalloc's thread-local heaps and arenas buy nothing;
# - BLAKE3 is the official C sources with this package's four-lane SIMD128 kernel for many chunks
#   (BLAKEKIT_WASM_SIMD128, on by default) and the portable code for single blocks; BLAKE2 the
#   portable kernels;
# blakekit_wasm_addon(target) makes an executable of the addon's sources into the module.

set(BLAKEKIT_EMNAPI_DIR "" CACHE PATH "The emnapi package's folder (empty: where node finds it)")
if(NOT BLAKEKIT_EMNAPI_DIR)
  execute_process(
    COMMAND node -p "require('path').dirname(require.resolve('emnapi/package.json'))"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    OUTPUT_VARIABLE _emnapi_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(BLAKEKIT_EMNAPI_DIR "${_emnapi_dir}" CACHE PATH "The emnapi package's folder" FORCE)
endif()
set(_blakekit_emnapi_library "${BLAKEKIT_EMNAPI_DIR}/lib/wasm32-wasi/libemnapi.a")
if(NOT EXISTS "${_blakekit_emnapi_library}")
  message(FATAL_ERROR "emnapi not found (${_blakekit_emnapi_library}): run `npm install` first "
                      "(emnapi is a development dependency), or pass -DBLAKEKIT_EMNAPI_DIR=<its folder>.")
endif()
message(STATUS "WebAssembly: emnapi from ${BLAKEKIT_EMNAPI_DIR}")

set(BLAKEKIT_USE_SYSTEM_BLAKE3 OFF CACHE BOOL "Use a system libblake3 when one is found" FORCE)

add_library(blakekit_mimalloc INTERFACE)
target_compile_definitions(blakekit_mimalloc INTERFACE BLAKEKIT_C_ALLOCATOR=1)

option(BLAKEKIT_WASM_SIMD128 "Build BLAKE3's four-lane SIMD128 kernel into the WebAssembly module" ON)

# Called once blake3.cmake has made blakekit_blake3_c. src/wasm/blake3_simd128.c defines the
# C implementation's blake3_hash_many_neon on SIMD128; BLAKE3_USE_NEON=1 switches on the four-lane
# path that calls it (its header says why that needs no change to the official files). Node has
# WebAssembly SIMD from 16.4, so every release the package supports runs it.
function(blakekit_wasm_blake3)
  if(NOT BLAKEKIT_WASM_SIMD128)
    return()
  endif()
  target_sources(blakekit_blake3_c PRIVATE "${PROJECT_SOURCE_DIR}/src/wasm/blake3_simd128.c")
  target_compile_definitions(blakekit_blake3_c PRIVATE BLAKE3_USE_NEON=1)
  target_compile_options(blakekit_blake3_c PRIVATE -msimd128)
  message(STATUS "WebAssembly: BLAKE3 with the SIMD128 kernel (src/wasm/blake3_simd128.c)")
endfunction()

# clang runs binaryen's wasm-opt on the linked module, at the link's -O level, whenever it finds it
# on the PATH; with the kernels' order below, that makes BLAKE2b 15-20% faster in V8 (wasm-opt
# alone, with clang's own order, makes it slower). Required, so that a build without it cannot come
# out slower unnoticed.
find_program(BLAKEKIT_WASM_OPT wasm-opt)
if(NOT BLAKEKIT_WASM_OPT)
  message(FATAL_ERROR "wasm-opt not found: the WebAssembly build needs binaryen "
                      "(Debian: apt-get install binaryen, or scripts/setup --wasm).")
endif()
message(STATUS "WebAssembly: clang runs ${BLAKEKIT_WASM_OPT} on the module")

# Called once CMakeLists.txt has made blakekit_blake2. The BLAKE2 kernels keep their statements in
# the order written, one G function after another: clang's default scheduling interleaves them,
# and V8, with fewer registers than the working words, spills more.
function(blakekit_wasm_blake2)
  set_source_files_properties(
    "${PROJECT_SOURCE_DIR}/src/blake2/blake2b_compress_portable.cc"
    "${PROJECT_SOURCE_DIR}/src/blake2/blake2s_compress_portable.cc"
    TARGET_DIRECTORY blakekit_blake2
    PROPERTIES COMPILE_OPTIONS "-mllvm;-pre-RA-sched=source")
endfunction()

# The link of emnapi's README for wasm32-wasi: a reactor (no main; _initialize runs the static
# initialisers, and the loader calls it before napi_register_wasm_v1), Node-API imported, the
# function table exported for emnapi's callbacks, and malloc/free for its own buffers. Not its
# --export-dynamic: that would export (and keep) every default-visibility function of libc++ the
# module links, such as all of std::to_chars; the module's exports are the ones named here.
function(blakekit_wasm_addon target)
  set_target_properties(${target} PROPERTIES SUFFIX ".wasm")
  target_link_libraries(${target} PRIVATE "${_blakekit_emnapi_library}")
  target_link_options(${target} PRIVATE
    -mexec-model=reactor
    "LINKER:--initial-memory=16777216"
    "LINKER:--export=malloc"
    "LINKER:--export=free"
    "LINKER:--export=napi_register_wasm_v1"
    "LINKER:--export-if-defined=node_api_module_get_api_version_v1"
    "LINKER:--import-undefined"
    "LINKER:--export-table"
    "LINKER:--strip-debug"
    "LINKER:--gc-sections")
endfunction()
