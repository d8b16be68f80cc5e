# BLAKE3: the official C implementation. A system libblake3 (CMake package or pkg-config) is
# preferred; otherwise the official C sources are built here as a static library, from
# BLAKE3_C_SOURCE_DIR. On Debian/Ubuntu those sources come with librust-blake3-dev, in the c/
# folder of the blake3 crate under the system cargo registry, found by glob below.

set(BLAKE3_C_SOURCE_DIR "$ENV{BLAKE3_C_SOURCE_DIR}" CACHE PATH "Folder with the official BLAKE3 C sources (blake3.c, blake3.h, ...)")
option(BLAKEKIT_USE_SYSTEM_BLAKE3 "Use a system libblake3 when one is found" ON)

add_library(blakekit_blake3 INTERFACE)

if(BLAKEKIT_USE_SYSTEM_BLAKE3 AND NOT BLAKE3_C_SOURCE_DIR)
  find_package(BLAKE3 CONFIG QUIET)
  if(TARGET BLAKE3::blake3)
    message(STATUS "BLAKE3: system library (CMake package)")
    target_link_libraries(blakekit_blake3 INTERFACE BLAKE3::blake3)
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBBLAKE3 QUIET IMPORTED_TARGET libblake3)
    if(LIBBLAKE3_FOUND)
      message(STATUS "BLAKE3: system library (pkg-config, ${LIBBLAKE3_VERSION})")
      target_link_libraries(blakekit_blake3 INTERFACE PkgConfig::LIBBLAKE3)
      return()
    endif()
  endif()
endif()

if(NOT BLAKE3_C_SOURCE_DIR)
  # Newest blake3 crate of the system cargo registry that carries the C sources.
  file(GLOB _blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
  set(_blake3_best "")
  set(_blake3_best_version "0")
  foreach(_dir IN LISTS _blake3_candidates)
    if(EXISTS "${_dir}/blake3.h" AND _dir MATCHES "blake3-([0-9][0-9.]*)/c$")
      if(CMAKE_MATCH_1 VERSION_GREATER _blake3_best_version)
        set(_blake3_best_version "${CMAKE_MATCH_1}")
        set(_blake3_best "${_dir}")
      endif()
    endif()
  endforeach()
  if(_blake3_best)
    set(BLAKE3_C_SOURCE_DIR "${_blake3_best}" CACHE PATH "Folder with the official BLAKE3 C sources" FORCE)
  endif()
endif()

if(NOT BLAKE3_C_SOURCE_DIR OR NOT EXISTS "${BLAKE3_C_SOURCE_DIR}/blake3.h")
  message(FATAL_ERROR
    "BLAKE3 not found: no system libblake3 and no BLAKE3 C sources. On Debian/Ubuntu install "
    "them with: apt-get install librust-blake3-dev (or run scripts/setup). Elsewhere, pass "
    "-DBLAKE3_C_SOURCE_DIR=<folder with blake3.c> (the c/ folder of the official BLAKE3 repository).")
endif()
message(STATUS "BLAKE3: building the official C sources from ${BLAKE3_C_SOURCE_DIR}")

set(_b3 "${BLAKE3_C_SOURCE_DIR}")
add_library(blakekit_blake3_c STATIC "${_b3}/blake3.c" "${_b3}/blake3_dispatch.c" "${_b3}/blake3_portable.c")
target_include_directories(blakekit_blake3_c SYSTEM PUBLIC "${_b3}")
set_target_properties(blakekit_blake3_c PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                      C_VISIBILITY_PRESET hidden)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND UNIX)
  # The hand-written assembly kernels need no compiler flags; blake3_dispatch.c picks one at run
  # time from CPUID.
  target_sources(blakekit_blake3_c PRIVATE
    "${_b3}/blake3_sse2_x86-64_unix.S" "${_b3}/blake3_sse41_x86-64_unix.S"
    "${_b3}/blake3_avx2_x86-64_unix.S" "${_b3}/blake3_avx512_x86-64_unix.S")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND WIN32 AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  # The same kernels in the Windows x64 calling convention, in GNU assembler syntax (mingw-w64);
  # about an eighth faster than the intrinsics files.
  target_sources(blakekit_blake3_c PRIVATE
    "${_b3}/blake3_sse2_x86-64_windows_gnu.S" "${_b3}/blake3_sse41_x86-64_windows_gnu.S"
    "${_b3}/blake3_avx2_x86-64_windows_gnu.S" "${_b3}/blake3_avx512_x86-64_windows_gnu.S")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  # Intrinsics, each file with its own instruction-set flags.
  target_sources(blakekit_blake3_c PRIVATE "${_b3}/blake3_sse2.c" "${_b3}/blake3_sse41.c"
    "${_b3}/blake3_avx2.c" "${_b3}/blake3_avx512.c")
  if(NOT MSVC)
    set_source_files_properties("${_b3}/blake3_sse2.c" PROPERTIES COMPILE_OPTIONS "-msse2")
    set_source_files_properties("${_b3}/blake3_sse41.c" PROPERTIES COMPILE_OPTIONS "-msse4.1")
    set_source_files_properties("${_b3}/blake3_avx2.c" PROPERTIES COMPILE_OPTIONS "-mavx2")
    set_source_files_properties("${_b3}/blake3_avx512.c" PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  target_sources(blakekit_blake3_c PRIVATE "${_b3}/blake3_neon.c")
  target_compile_definitions(blakekit_blake3_c PRIVATE BLAKE3_USE_NEON=1)
else()
  target_compile_definitions(blakekit_blake3_c PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

target_link_libraries(blakekit_blake3 INTERFACE blakekit_blake3_c)
