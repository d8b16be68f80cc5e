// Allocator glue: every heap allocation of the module goes through mimalloc, never through the
// host's malloc or a replaced global operator new. Native objects, converted strings, result bytes
// and the few containers of the frame all come from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blakekit {

// The allocator operations the module uses. Alignment must be a power of two.
void* allocAligned(std::size_t size, std::size_t alignment) noexcept;
void* allocZeroedAligned(std::size_t size, std::size_t alignment) noexcept;
void freeBlock(void* block) noexcept;

// A standard allocator over mimalloc for the frame's own containers. Running out of memory there
// (a handful of short strings and tables) is fatal, as it is for the host itself.
template <class T>
struct MiAllocator {
  using value_type = T;
  MiAllocator() noexcept = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    void* block = allocAligned(count * sizeof(T), alignof(T));
    if (block == nullptr) std::abort();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { freeBlock(block); }
  template <class U>
  bool operator==(const MiAllocator<U>&) const noexcept {
    return true;
  }
};

using Text = std::basic_string<char, std::char_traits<char>, MiAllocator<char>>;
template <class T>
using Vector = std::vector<T, MiAllocator<T>>;

// Joins pieces into one Text; the frame's messages are built this way.
template <class... Pieces>
Text joinText(const Pieces&... pieces) {
  Text text;
  text.reserve((std::string_view(pieces).size() + ... + 0));
  (text.append(std::string_view(pieces)), ...);
  return text;
}

// A run of bytes the module owns: a converted string or a result about to become a Buffer.
// Move-only; frees its block unless ownership was handed on with release().
class OwnedBytes {
 public:
  OwnedBytes() noexcept = default;
  // Allocates `size` uninitialised bytes (plus `extra` spare ones the caller may use, e.g. for a
  // terminator). Check ok(): a huge request can fail, and that is reported, not fatal.
  static OwnedBytes allocate(std::size_t size, std::size_t extra = 0) noexcept;
  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
      freeBlock(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { freeBlock(data_); }

  bool ok() const noexcept { return data_ != nullptr; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  void setSize(std::size_t size) noexcept { size_ = size; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  // Hands the block to a new owner, who frees it with freeBlock().
  std::uint8_t* release() noexcept {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Native objects: one zeroed, aligned mimalloc block each, constructed in place. The zero fill
// makes padding inside hashing states deterministic.
template <class T, class... Args>
T* newNative(Args&&... args) noexcept {
  void* block = allocZeroedAligned(sizeof(T), alignof(T));
  if (block == nullptr) return nullptr;
  return ::new (block) T(std::forward<Args>(args)...);
}

template <class T>
void deleteNative(T* native) noexcept {
  if (native == nullptr) return;
  native->~T();
  freeBlock(native);
}

// Owns a native object until it is bound to its JavaScript object.
template <class T>
class NativePtr {
 public:
  NativePtr() noexcept = default;
  explicit NativePtr(T* native) noexcept : native_(native) {}
  NativePtr(NativePtr&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
  NativePtr& operator=(NativePtr&& other) noexcept {
    if (this != &other) deleteNative(std::exchange(native_, std::exchange(other.native_, nullptr)));
    return *this;
  }
  NativePtr(const NativePtr&) = delete;
  NativePtr& operator=(const NativePtr&) = delete;
  ~NativePtr() { deleteNative(native_); }

  explicit operator bool() const noexcept { return native_ != nullptr; }
  T* get() const noexcept { return native_; }
  T* operator->() const noexcept { return native_; }
  T* release() noexcept { return std::exchange(native_, nullptr); }

 private:
  T* native_ = nullptr;
};

template <class T, class... Args>
NativePtr<T> makeNative(Args&&... args) noexcept {
  return NativePtr<T>(newNative<T>(std::forward<Args>(args)...));
}

}  // namespace blakekit
