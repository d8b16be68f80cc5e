// makeBufferResult against a stand-in host that fails in each way a real one may, with a tracking
// allocator under the frame, so that a double free or a leak of the result bytes fails the test
// instead of corrupting the heap. Should the module hand its bytes over as external Buffer
// storage, the host here takes them and then fails, as Node does when it cannot make the Buffer
// around the ArrayBuffer that already owns them (they are freed when that is collected), or frees
// them at once and fails; the copy the module makes instead can succeed or fail.
#include <gtest/gtest.h>
#include <mimalloc.h>
#include <node_api.h>

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame/call_frame.h"

// ---- The allocator the frame calls (src/frame/memory.cc), tracked. ----

namespace {

std::set<void*> live_blocks;
int double_frees = 0;

// The C library's aligned blocks: Windows has no posix_memalign, and its aligned blocks need a free
// of their own.
void* systemAlignedBlock(size_t size, size_t alignment) {
#if defined(_WIN32)
  return _aligned_malloc(size == 0 ? 1 : size, alignment);
#else
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
#endif
}

void freeSystemAlignedBlock(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace

extern "C" void* mi_malloc_aligned(size_t size, size_t alignment) noexcept {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = systemAlignedBlock(size, alignment);
  if (block == nullptr) return nullptr;
  live_blocks.insert(block);
  return block;
}

extern "C" void* mi_zalloc_aligned(size_t size, size_t alignment) noexcept {
  void* block = mi_malloc_aligned(size, alignment);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

extern "C" void mi_free(void* block) noexcept {
  if (block == nullptr) return;
  if (live_blocks.erase(block) == 0) {
    ++double_frees;  // not freed again: the test reports it
    return;
  }
  freeSystemAlignedBlock(block);
}

// ---- The stand-in host. ----

namespace {

enum class ExternalBuffers {
  Accept,        // takes the bytes and makes the Buffer
  TakeThenFail,  // takes the bytes, then fails to make the Buffer around them
  FreeThenFail,  // frees the bytes through the finalizer at once, then fails
};

struct Host {
  ExternalBuffers external = ExternalBuffers::Accept;
  napi_status copy_status = napi_ok;
  // Finalizers of external storage the host still holds, run when it "collects".
  struct Held {
    node_api_basic_finalize finalize;
    void* data;
    void* hint;
  };
  std::vector<Held> held;
  std::vector<std::uint8_t> copied;
  int value_slot = 0;

  void collect() {
    for (const Held& entry : held) entry.finalize(nullptr, entry.data, entry.hint);
    held.clear();
  }
};

Host host;

napi_value someValue() {
  return reinterpret_cast<napi_value>(&host.value_slot);
}

[[noreturn]] napi_status notUsed() {
  std::abort();
}

}  // namespace

extern "C" {

napi_status napi_create_external_buffer(napi_env, size_t, void* data,
                                        node_api_basic_finalize finalize_cb, void* finalize_hint,
                                        napi_value* result) {
  switch (host.external) {
    case ExternalBuffers::Accept:
      host.held.push_back({finalize_cb, data, finalize_hint});
      *result = someValue();
      return napi_ok;
    case ExternalBuffers::TakeThenFail:
      host.held.push_back({finalize_cb, data, finalize_hint});
      return napi_generic_failure;
    case ExternalBuffers::FreeThenFail:
      finalize_cb(nullptr, data, finalize_hint);
      return napi_pending_exception;
  }
  return napi_generic_failure;
}

napi_status napi_create_buffer_copy(napi_env, size_t length, const void* data, void** result_data,
                                    napi_value* result) {
  if (host.copy_status != napi_ok) return host.copy_status;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  host.copied.assign(bytes, bytes + length);
  if (result_data != nullptr) *result_data = host.copied.data();
  *result = someValue();
  return napi_ok;
}

napi_status napi_create_buffer(napi_env, size_t, void** data, napi_value* result) {
  *data = nullptr;
  *result = someValue();
  return napi_ok;
}

// The rest of what the frame links against; makeBufferResult calls none of it.
napi_status napi_adjust_external_memory(node_api_basic_env, int64_t, int64_t*) {
  notUsed();
}
napi_status napi_check_object_type_tag(napi_env, napi_value, const napi_type_tag*, bool*) {
  notUsed();
}
napi_status napi_create_error(napi_env, napi_value, napi_value, napi_value*) {
  notUsed();
}
napi_status napi_create_string_utf8(napi_env, const char*, size_t, napi_value*) {
  notUsed();
}
napi_status napi_create_string_latin1(napi_env, const char*, size_t, napi_value*) {
  notUsed();
}
napi_status napi_delete_reference(node_api_basic_env, napi_ref) {
  notUsed();
}
napi_status napi_get_and_clear_last_exception(napi_env, napi_value*) {
  notUsed();
}
napi_status napi_get_new_target(napi_env, napi_callback_info, napi_value*) {
  notUsed();
}
napi_status napi_get_reference_value(napi_env, napi_ref, napi_value*) {
  notUsed();
}
napi_status napi_get_undefined(napi_env, napi_value*) {
  notUsed();
}
napi_status napi_new_instance(napi_env, napi_value, size_t, const napi_value*, napi_value*) {
  notUsed();
}
napi_status napi_remove_wrap(napi_env, napi_value, void**) {
  notUsed();
}
napi_status napi_strict_equals(napi_env, napi_value, napi_value, bool*) {
  notUsed();
}
napi_status napi_get_global(napi_env, napi_value*) {
  notUsed();
}
napi_status napi_throw(napi_env, napi_value) {
  notUsed();
}
napi_status napi_type_tag_object(napi_env, napi_value, const napi_type_tag*) {
  notUsed();
}
napi_status napi_unwrap(napi_env, napi_value, void**) {
  notUsed();
}
napi_status napi_wrap(napi_env, napi_value, void*, node_api_basic_finalize, void*, napi_ref*) {
  notUsed();
}
napi_status napi_get_instance_data(node_api_basic_env, void**) {
  notUsed();
}
napi_status napi_set_instance_data(node_api_basic_env, void*, napi_finalize, void*) {
  notUsed();
}

}  // extern "C"

namespace {

using blakekit::ErrorStatus;
using blakekit::OwnedBytes;

OwnedBytes digestBytes() {
  OwnedBytes bytes = OwnedBytes::allocate(32);
  for (std::size_t i = 0; i < 32; ++i) bytes.data()[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// Runs makeBufferResult over a 32-byte digest, lets the host collect what it holds, and checks
// that every block the module allocated was freed exactly once.
void expectFreedOnce(ExternalBuffers external, napi_status copy_status) {
  host = Host{};
  host.external = external;
  host.copy_status = copy_status;
  live_blocks.clear();
  double_frees = 0;
  bool made = false;
  {
    OwnedBytes digest = digestBytes();
    auto result = blakekit::makeBufferResult(nullptr, {digest.data(), digest.size()});
    made = static_cast<bool>(result);
    if (!made) {
      EXPECT_EQ(result.error().reason, "Failed to create napi buffer");
    }
  }
  host.collect();
  std::string label = "external " + std::to_string(static_cast<int>(external)) + ", copy status " +
                      std::to_string(copy_status);
  EXPECT_EQ(double_frees, 0) << label;
  EXPECT_TRUE(live_blocks.empty()) << label;
  if (made && host.copied.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(host.copied[i], static_cast<std::uint8_t>(i * 7)) << label;
    }
  }
}

TEST(BufferResultTest, TheResultBytesAreFreedOnceWhateverTheHostDoes) {
  for (ExternalBuffers external :
       {ExternalBuffers::Accept, ExternalBuffers::TakeThenFail, ExternalBuffers::FreeThenFail}) {
    for (napi_status copy_status : {napi_ok, napi_generic_failure, napi_pending_exception}) {
      expectFreedOnce(external, copy_status);
    }
  }
}

TEST(BufferResultTest, ASuccessfulResultHoldsTheBytes) {
  expectFreedOnce(ExternalBuffers::TakeThenFail, napi_ok);
  ASSERT_EQ(host.copied.size(), 32u);
}

}  // namespace
