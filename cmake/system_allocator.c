/* The mimalloc functions the module calls (src/frame/memory.cc), served by the C library's
 * allocator. Linked instead of mimalloc by the checked builds (BLAKEKIT_SYSTEM_ALLOCATOR, see
 * cmake/sanitizers.cmake), so that every block the module allocates is one that ASan bounds,
 * LeakSanitizer and valgrind track, with the module's own frames on its allocation stack. Never
 * part of a normal build. Like mimalloc, a request that cannot be met gives NULL. */
#include <mimalloc.h>

#include <stdlib.h>
#include <string.h>

void* mi_malloc_aligned(size_t size, size_t alignment) {
  void* block = NULL;
  /* posix_memalign wants a multiple of sizeof(void*); every power of two at least that is one. */
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&block, alignment, size) != 0) return NULL;
  return block;
}

void* mi_zalloc_aligned(size_t size, size_t alignment) {
  void* block = mi_malloc_aligned(size, alignment);
  if (block != NULL) memset(block, 0, size);
  return block;
}

void mi_free(void* block) {
  free(block);
}
