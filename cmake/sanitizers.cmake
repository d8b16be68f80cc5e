# Checked builds: AddressSanitizer with UndefinedBehaviorSanitizer (BLAKEKIT_SANITIZE), the
# libFuzzer targets (BLAKEKIT_FUZZ, clang only), and the C library's allocator in place of
# mimalloc (BLAKEKIT_SYSTEM_ALLOCATOR) so that ASan, LeakSanitizer and valgrind see every block the
# module allocates. Included before any target is made: the flags reach the addon, the frame's test
# addons, the native tests and the BLAKE3 C sources alike.
option(BLAKEKIT_SANITIZE
       "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer, assertions on" OFF)
option(BLAKEKIT_FUZZ "Build the libFuzzer targets in test/native/fuzz (clang only; implies BLAKEKIT_SANITIZE)" OFF)

if(BLAKEKIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR
      "BLAKEKIT_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++ in a build "
      "folder of its own.")
  endif()
  set(BLAKEKIT_SANITIZE ON CACHE BOOL "" FORCE)
endif()

# mimalloc keeps its own heap: a sanitizer sees neither the bounds of its blocks nor whether they
# were freed, and valgrind sees only mimalloc's arenas. The checked builds route the module's three
# mimalloc calls (src/frame/memory.cc) to the C library instead (cmake/system_allocator.c).
if(BLAKEKIT_SANITIZE)
  set(_blakekit_system_allocator_default ON)
else()
  set(_blakekit_system_allocator_default OFF)
endif()
option(BLAKEKIT_SYSTEM_ALLOCATOR
       "Serve the module's mimalloc calls from the C library's allocator (checked builds only)"
       ${_blakekit_system_allocator_default})

if(BLAKEKIT_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "BLAKEKIT_SANITIZE needs GCC or clang")
  endif()
  # GCC leaves float-cast-overflow (undefined behaviour all the same) out of "undefined".
  set(_blakekit_sanitize_flags -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  if(BLAKEKIT_FUZZ)
    # Coverage for libFuzzer everywhere; the fuzz targets themselves link -fsanitize=fuzzer.
    list(APPEND _blakekit_sanitize_flags -fsanitize=fuzzer-no-link)
  endif()
  # Assertions stay on whatever the build type: the facilities assert their invariants instead of
  # reporting them (src/blake2/blake2.h), and a checked build should trip over a broken one.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${_blakekit_sanitize_flags};-UNDEBUG;-g>")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 with ASan warns that std::variant's moves of the conversion results may read
    # uninitialised members; it does not say so without ASan, and valgrind's run
    # (scripts/leak-check) checks the real reads.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>")
  endif()
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)

  # Where this compiler's ASan runtime lives: a host that is not built with ASan (node) must have
  # it preloaded. scripts/test-sanitize reads the path from the build folder.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(_blakekit_asan_runtime_name "libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so")
  else()
    set(_blakekit_asan_runtime_name "libasan.so")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_blakekit_asan_runtime_name}
                  OUTPUT_VARIABLE BLAKEKIT_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(WRITE "${CMAKE_BINARY_DIR}/asan-runtime.txt" "${BLAKEKIT_ASAN_RUNTIME}\n")
  message(STATUS "Sanitizers: ASan + UBSan; runtime ${BLAKEKIT_ASAN_RUNTIME}")
endif()
