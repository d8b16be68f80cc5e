# mimalloc, the allocator behind every heap allocation of the module (src/frame/memory.h).
find_package(mimalloc CONFIG QUIET)
if(TARGET mimalloc-static AND NOT TARGET mimalloc)
  add_library(blakekit_mimalloc INTERFACE)
  target_link_libraries(blakekit_mimalloc INTERFACE mimalloc-static)
elseif(TARGET mimalloc)
  add_library(blakekit_mimalloc INTERFACE)
  target_link_libraries(blakekit_mimalloc INTERFACE mimalloc)
else()
  message(FATAL_ERROR
    "mimalloc not found. On Debian/Ubuntu install it with: apt-get install libmimalloc-dev "
    "(or run scripts/setup). Elsewhere, install mimalloc and point mimalloc_DIR at its CMake files.")
endif()
