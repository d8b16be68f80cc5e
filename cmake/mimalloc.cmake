# mimalloc, the allocator behind every heap allocation of the module (src/frame/memory.h).
find_package(mimalloc CONFIG QUIET)
if(TARGET mimalloc-static AND NOT TARGET mimalloc)
  set(_blakekit_mimalloc_target mimalloc-static)
elseif(TARGET mimalloc)
  set(_blakekit_mimalloc_target mimalloc)
else()
  message(FATAL_ERROR
    "mimalloc not found. On Debian/Ubuntu install it with: apt-get install libmimalloc-dev "
    "(or run scripts/setup). Elsewhere, install mimalloc and point mimalloc_DIR at its CMake files.")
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
