#include "frame/memory.h"

#if defined(BLAKEKIT_C_ALLOCATOR)
#include <cstring>
#else
#include <mimalloc.h>
#endif

namespace blakekit {

#if defined(BLAKEKIT_C_ALLOCATOR)

// The WebAssembly build (cmake/wasm.cmake): one thread and a heap of its own per instance, served
// by the C library. Like mimalloc, a request that cannot be met gives nullptr.
void* allocAligned(std::size_t size, std::size_t alignment) noexcept {
  void* block = nullptr;
  // posix_memalign wants a multiple of sizeof(void*); every power of two at least that is one.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}

void* allocZeroedAligned(std::size_t size, std::size_t alignment) noexcept {
  void* block = allocAligned(size, alignment);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void freeBlock(void* block) noexcept { std::free(block); }

#else

void* allocAligned(std::size_t size, std::size_t alignment) noexcept {
  return mi_malloc_aligned(size, alignment);
}

void* allocZeroedAligned(std::size_t size, std::size_t alignment) noexcept {
  return mi_zalloc_aligned(size, alignment);
}

void freeBlock(void* block) noexcept { mi_free(block); }

#endif

OwnedBytes OwnedBytes::allocate(std::size_t size, std::size_t extra) noexcept {
  OwnedBytes bytes;
  if (size > SIZE_MAX - extra) return bytes;
  // Never a zero-sized request: an empty result still owns a valid block, so ok() means success.
  std::size_t request = size + extra;
  bytes.data_ = static_cast<std::uint8_t*>(allocAligned(request == 0 ? 1 : request, 16));
  if (bytes.data_ != nullptr) bytes.size_ = size;
  return bytes;
}

}  // namespace blakekit
