#include "frame/memory.h"

#include <mimalloc.h>

namespace blakekit {

void* allocAligned(std::size_t size, std::size_t alignment) noexcept {
  return mi_malloc_aligned(size, alignment);
}

void* allocZeroedAligned(std::size_t size, std::size_t alignment) noexcept {
  return mi_zalloc_aligned(size, alignment);
}

void freeBlock(void* block) noexcept { mi_free(block); }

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
