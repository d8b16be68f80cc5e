# Portable binaries: the prebuilt addons of `npm run package` (scripts/package), which must load on
# any glibc Linux that runs the official Node binaries of the releases the package supports (or,
# cross-built with mingw-w64, on any Windows x64 that runs them: see the WIN32 part below). Those
# binaries ask for glibc 2.28, GLIBCXX_3.4.21 and CXXABI_1.3.9 at most, and link libstdc++,
# libgcc_s, libm, libpthread and libdl; so may the addon, and nothing more
# (scripts/check-portable-binary checks it). With BLAKEKIT_PORTABLE_BINARY:
# - mimalloc is compiled in from source (BLAKEKIT_MIMALLOC_SOURCE_DIR, cmake/mimalloc.cmake) and
#   the BLAKE3 C sources are always built here, never a system libblake3;
# - cmake/glibc_symbol_versions.h binds the pthread functions to their first glibc version, and
#   std::condition_variable::wait to its libstdc++ version from before GCC 12;
# - std::to_chars for doubles, the one libstdc++ function the module uses that is newer than
#   GLIBCXX_3.4.21 (it came with GCC 11), is linked in from the compiler's own libstdc++.a
#   (floating_to_chars.o, which needs only the C library) instead of asked of libstdc++.so, which
#   stays dynamic like Node's; GCC's runtime library exception allows this;
# - unused sections are dropped and the symbol table stripped.
# Included before mimalloc.cmake and blake3.cmake; blakekit_portable_addon(target) is called for
# the addon once it exists.
option(BLAKEKIT_PORTABLE_BINARY "Build the addon as a prebuilt binary for other Linux machines" OFF)

function(blakekit_portable_addon target)
endfunction()

if(NOT BLAKEKIT_PORTABLE_BINARY)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32))
  message(FATAL_ERROR "BLAKEKIT_PORTABLE_BINARY builds Linux binaries with GCC, or Windows ones "
                      "with mingw-w64's GCC, only")
endif()
if(NOT BLAKEKIT_MIMALLOC_SOURCE_DIR)
  message(FATAL_ERROR "BLAKEKIT_PORTABLE_BINARY links mimalloc in: pass "
                      "-DBLAKEKIT_MIMALLOC_SOURCE_DIR=<source tree> (scripts/fetch-mimalloc-source)")
endif()
set(BLAKEKIT_USE_SYSTEM_BLAKE3 OFF CACHE BOOL "Use a system libblake3 when one is found" FORCE)

if(WIN32)
  # Windows (mingw-w64, cmake/toolchains/x86_64-w64-mingw32.cmake): no symbol versions to pin. The
  # toolchain links GCC's C++ runtime and winpthreads in statically, so the DLL asks only for
  # node.exe, KERNEL32, msvcrt and (mimalloc's random seed) ADVAPI32; scripts/check-windows-binary
  # checks it.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections;-fdata-sections>")
  message(STATUS "Portable binary: Windows DLL, mimalloc and BLAKE3 compiled in, runtimes static")
  function(blakekit_portable_addon target)
    target_link_options(${target} PRIVATE "LINKER:--gc-sections" "LINKER:-s")
  endfunction()
  return()
endif()

add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/glibc_symbol_versions.h>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections;-fdata-sections>")

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                OUTPUT_VARIABLE _blakekit_libstdcxx_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${_blakekit_libstdcxx_archive}" OR NOT EXISTS "${_blakekit_libstdcxx_archive}")
  message(FATAL_ERROR "BLAKEKIT_PORTABLE_BINARY: ${CMAKE_CXX_COMPILER} has no libstdc++.a")
endif()
set(_blakekit_to_chars_dir "${CMAKE_BINARY_DIR}/libstdc++-objects")
file(MAKE_DIRECTORY "${_blakekit_to_chars_dir}")
execute_process(COMMAND ${CMAKE_AR} x "${_blakekit_libstdcxx_archive}" floating_to_chars.o
                WORKING_DIRECTORY "${_blakekit_to_chars_dir}" RESULT_VARIABLE _blakekit_ar_status)
set(BLAKEKIT_TO_CHARS_OBJECT "${_blakekit_to_chars_dir}/floating_to_chars.o")
if(NOT _blakekit_ar_status EQUAL 0 OR NOT EXISTS "${BLAKEKIT_TO_CHARS_OBJECT}")
  message(FATAL_ERROR "BLAKEKIT_PORTABLE_BINARY: no floating_to_chars.o in ${_blakekit_libstdcxx_archive}")
endif()
message(STATUS "Portable binary: mimalloc and BLAKE3 compiled in, to_chars from ${_blakekit_libstdcxx_archive}")

function(blakekit_portable_addon target)
  target_sources(${target} PRIVATE "${BLAKEKIT_TO_CHARS_OBJECT}")
  set_source_files_properties("${BLAKEKIT_TO_CHARS_OBJECT}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_link_options(${target} PRIVATE "LINKER:--gc-sections" "LINKER:--as-needed" "LINKER:-s")
endfunction()
