/* The mimalloc functions the module calls (src/frame/memory.cc), served by the C library's
 * allocator. Linked instead of mimalloc by the checked builds (BLAKEKIT_SYSTEM_ALLOCATOR, see
 * cmake/sanitizers.cmake), so that every block the module allocates is one that ASan bounds,
 * LeakSanitizer and valgrind track, with the module's own frames on its allocation stack. Never
 * part of a normal build. Like mimalloc, a request that cannot be met gives NULL. */
#include <mimalloc.h>

#include <stdlib.h>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <string.h>

void* mi_malloc_aligned(size_t size, size_t alignment) {
  /* posix_memalign wants a multiple of sizeof(void*); every power of two at least that is one. */
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
#if defined(_WIN32)
  /* Windows has no posix_memalign; its aligned blocks are freed by _aligned_free. */
  return _aligned_malloc(size == 0 ? 1 : size, alignment);
#else
  void* block = NULL;
  if (posix_memalign(&block, alignment, size) != 0) return NULL;
  return block;
#endif
}

void* mi_zalloc_aligned(size_t size, size_t alignment) {
  void* block = mi_malloc_aligned(size, alignment);
  if (block != NULL) memset(block, 0, size);
  return block;
}

void mi_free(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  free(block);
#endif
}
