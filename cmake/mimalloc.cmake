# mimalloc, the allocator behind every heap allocation of the module (src/frame/memory.h).
# Two ways to have it:
# - BLAKEKIT_MIMALLOC_SOURCE_DIR names a mimalloc source tree (scripts/fetch-mimalloc-source puts
#   Debian's into build/deps/mimalloc): it is compiled here, as the single translation unit
#   src/static.c, into a static, position-independent library without malloc override. The
#   portable binaries (cmake/portable_binary.cmake) are built this way, so they need no
#   libmimalloc at run time.
# - Otherwise an installed mimalloc, found through its CMake package (Debian: libmimalloc-dev).
set(BLAKEKIT_MIMALLOC_SOURCE_DIR "" CACHE PATH
    "mimalloc source tree to compile in statically (empty: use an installed mimalloc)")

if(BLAKEKIT_MIMALLOC_SOURCE_DIR)
  set(_mi "${BLAKEKIT_MIMALLOC_SOURCE_DIR}")
  if(NOT EXISTS "${_mi}/src/static.c" OR NOT EXISTS "${_mi}/include/mimalloc.h")
    message(FATAL_ERROR "BLAKEKIT_MIMALLOC_SOURCE_DIR (${_mi}) holds no mimalloc source tree "
                        "(src/static.c, include/mimalloc.h); scripts/fetch-mimalloc-source makes one.")
  endif()
  message(STATUS "mimalloc: compiled in from ${_mi}")
  add_library(blakekit_mimalloc_source STATIC "${_mi}/src/static.c")
  target_include_directories(blakekit_mimalloc_source SYSTEM PUBLIC "${_mi}/include")
  # MI_MALLOC_OVERRIDE stays undefined: the module calls mi_* by name and leaves the host's malloc
  # alone. NDEBUG gives mimalloc's release checks (MI_DEBUG 0) whatever the build type. Thread-local
  # state keeps the default model of position-independent code, which a library loaded with dlopen
  # needs (mimalloc's own build would ask for initial-exec).
  target_compile_definitions(blakekit_mimalloc_source PRIVATE NDEBUG)
  set_target_properties(blakekit_mimalloc_source PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON
                        C_VISIBILITY_PRESET hidden)
  if(WIN32)
    # Its random seed comes from RtlGenRandom (advapi32's SystemFunction036); the MSVC build names
    # the library with a #pragma that GCC does not read.
    target_link_libraries(blakekit_mimalloc_source PUBLIC advapi32)
  endif()
  set(_blakekit_mimalloc_target blakekit_mimalloc_source)
else()
  find_package(mimalloc CONFIG QUIET)
  if(TARGET mimalloc-static AND NOT TARGET mimalloc)
    set(_blakekit_mimalloc_target mimalloc-static)
  elseif(TARGET mimalloc)
    set(_blakekit_mimalloc_target mimalloc)
  else()
    message(FATAL_ERROR
      "mimalloc not found. On Debian/Ubuntu install it with: apt-get install libmimalloc-dev "
      "(or run scripts/setup). Elsewhere, install mimalloc and point mimalloc_DIR at its CMake "
      "files, or pass -DBLAKEKIT_MIMALLOC_SOURCE_DIR=<a mimalloc source tree>.")
  endif()
endif()

if(BLAKEKIT_SYSTEM_ALLOCATOR)
  # Checked builds (cmake/sanitizers.cmake): mimalloc's header, the C library's allocator.
  message(STATUS "mimalloc: calls served by the C library's allocator (BLAKEKIT_SYSTEM_ALLOCATOR)")
  add_library(blakekit_mimalloc STATIC "${CMAKE_CURRENT_LIST_DIR}/system_allocator.c")
  target_include_directories(blakekit_mimalloc SYSTEM PUBLIC
    $<TARGET_PROPERTY:${_blakekit_mimalloc_target},INTERFACE_INCLUDE_DIRECTORIES>)
else()
  add_library(blakekit_mimalloc INTERFACE)
  target_link_libraries(blakekit_mimalloc INTERFACE ${_blakekit_mimalloc_target})
endif()
