// The incremental BLAKE3 hasher Blake3Hasher in BLAKE3's three modes — hash (new), keyed_hash
// (newKeyed) and derive_key (newDeriveKey) — with reset, and the one-call deriveKey.
#include <blake3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "frame/registry.h"
#include "lib/hasher_members.h"

namespace blakekit {
namespace {

struct KeyedMode {};
struct DeriveKeyMode {};

// Bytes gathered before the official hasher sees them. BLAKE3 hashes many 1 KiB chunks side by
// side with SIMD only when it is handed them in one run; fed small pieces, it hashes chunk by chunk.
// Sixteen chunks fill its AVX-512 kernel: 1 KiB updates run at 0.41 of the one-shot's speed at
// 1 MiB, against 0.36 with eight and 0.43 with thirty-two.
constexpr std::size_t kGatherBytes = 16 * BLAKE3_CHUNK_LEN;

// The gather block, allocated only for a stream that brings a small update after its first chunk:
// a hasher that sees one message, or only large updates, never needs it, and then costs its
// official state alone to make, to zero and to collect. Freed with the hasher.
class GatherBlock {
 public:
  GatherBlock() noexcept = default;
  GatherBlock(GatherBlock&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  GatherBlock& operator=(GatherBlock&& other) noexcept {
    if (this != &other) {
      freeBlock(bytes_);
      bytes_ = std::exchange(other.bytes_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  GatherBlock(const GatherBlock&) = delete;
  GatherBlock& operator=(const GatherBlock&) = delete;
  ~GatherBlock() { freeBlock(bytes_); }

  // False when the block could not be allocated: the caller then hands bytes on unbuffered, which
  // gives the same digest, only more slowly.
  bool ensureAllocated() noexcept {
    if (bytes_ == nullptr) bytes_ = static_cast<std::uint8_t*>(allocAligned(kGatherBytes, 64));
    return bytes_ != nullptr;
  }
  bool allocated() const noexcept { return bytes_ != nullptr; }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* data() const noexcept { return bytes_; }
  // Appends as much of `bytes` as fits below `limit` (at most kGatherBytes) and returns the rest.
  ByteSpan append(ByteSpan bytes, std::size_t limit) noexcept {
    std::size_t take = std::min(bytes.size(), limit - size_);
    if (take != 0) std::memcpy(bytes_ + size_, bytes.data(), take);
    size_ += take;
    return bytes.subspan(take);
  }
  void clear() noexcept { size_ = 0; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// The native object: the official library's hasher, which carries its mode and key (the IV, the
// 32-byte key, or the context key) for its whole life, so reset needs nothing else; the bytes
// gathered since they were last handed on; and how many bytes the official hasher has seen, which
// tells when gathering starts to pay and where to hand on. The digest covers the gathered bytes too.
struct Blake3Hasher {
  // The tag of the layout with the gather block allocated apart (the inline 8 KiB buffer had
  // 0xf4fd2bed8ad8d0a5, 0x7d3a8583738a09e7; the inline 16 KiB one 0x2cd3de0bf521a722,
  // 0xeaf91636796bb01d): a copy of the module with another layout, loaded in the same process,
  // would otherwise take this one's objects and misread them.
  static constexpr NativeClass kNativeClass{"Blake3Hasher",
                                            {0x18fa742ebc113511ULL, 0x9b7ee4723f9b42aaULL}};
  static constexpr bool kIsBlake3 = true;

  blake3_hasher state;
  std::uint64_t handed_on = 0;
  std::size_t gather_limit = kGatherBytes;
  GatherBlock gather;

  Blake3Hasher() { blake3_hasher_init(&state); }
  Blake3Hasher(KeyedMode, const std::uint8_t (&key)[BLAKE3_KEY_LEN]) {
    blake3_hasher_init_keyed(&state, key);
  }
  // The context is used as its full byte string, NUL characters included.
  Blake3Hasher(DeriveKeyMode, ByteSpan context) {
    blake3_hasher_init_derive_key_raw(&state, context.data(), context.size());
  }
  Blake3Hasher(Blake3Hasher&&) noexcept = default;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept = default;

  void handOn(ByteSpan bytes) {
    blake3_hasher_update(&state, bytes.data(), bytes.size());
    handed_on += bytes.size();
  }

  // Straight to the official hasher: bytes within the first chunk (a message that may end there
  // gains nothing from gathering), a large update, or any update when no block can be had.
  // Otherwise gathered, and handed on when the stream reaches the next multiple of kGatherBytes:
  // the official hasher then takes whole runs of chunks aligned to its SIMD subtrees, which one
  // chunk left over from the start would break up into runs of one, two and four.
  void absorb(ByteSpan bytes) {
    while (!bytes.empty()) {
      if (gather.size() == 0) {
        if (handed_on + bytes.size() <= BLAKE3_CHUNK_LEN || bytes.size() >= kGatherBytes ||
            !gather.ensureAllocated()) {
          handOn(bytes);
          return;
        }
        gather_limit = kGatherBytes - static_cast<std::size_t>(handed_on % kGatherBytes);
      }
      bytes = gather.append(bytes, gather_limit);
      if (gather.size() < gather_limit) return;
      handOn(ByteSpan(gather.data(), gather.size()));
      gather.clear();
    }
  }

  std::size_t digestLength() const { return BLAKE3_OUT_LEN; }

  // Native memory beyond the object itself, for the host's count.
  std::size_t extraNativeBytes() const { return gather.allocated() ? kGatherBytes : 0; }

  // Finishes a copy of the state that has absorbed the gathered bytes too.
  void finish(std::span<std::uint8_t> out) const {
    if (gather.size() == 0) {
      blake3_hasher_finalize(&state, out.data(), out.size());
      return;
    }
    blake3_hasher copy = state;
    blake3_hasher_update(&copy, gather.data(), gather.size());
    blake3_hasher_finalize(&copy, out.data(), out.size());
  }

  void reset() {
    blake3_hasher_reset(&state);
    handed_on = 0;
    gather.clear();
  }
};

AddonError badKeyLength(std::size_t length) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
  return addonError(ErrorStatus::InvalidArg,
                    joinText("Bad key length: ", std::string_view(digits, end - digits)));
}

// newKeyed(key): the key must be exactly 32 bytes; it is copied out before the Buffer's reference
// is released.
Result<napi_value> newKeyed(CallFrame<1>& frame) {
  std::uint8_t key[BLAKE3_KEY_LEN];
  {
    auto buffer = readByteBuffer(frame.env, frame.args[0]);
    if (!buffer) return std::move(buffer).error();
    ByteSpan bytes = buffer.value().bytes();
    if (bytes.size() != BLAKE3_KEY_LEN) return badKeyLength(bytes.size());
    std::memcpy(key, bytes.data(), BLAKE3_KEY_LEN);
  }
  return constructFromFactory(frame, makeNative<Blake3Hasher>(KeyedMode{}, key), "newKeyed");
}

Result<napi_value> newDeriveKey(CallFrame<1>& frame) {
  auto context = readString(frame.env, frame.args[0]);
  if (!context) return std::move(context).error();
  auto hasher = makeNative<Blake3Hasher>(DeriveKeyMode{}, bytesOf(context.value()));
  return constructFromFactory(frame, std::move(hasher), "newDeriveKey");
}

Result<napi_value> reset(CallFrame<0>& frame, Blake3Hasher& hasher) {
  hasher.reset();
  return makeUndefinedResult(frame.env);
}

// deriveKey(context, keyMaterial): the one-shot derive_key output; the receiver is not examined.
Result<napi_value> deriveKey(CallFrame<2>& frame) {
  auto context = readString(frame.env, frame.args[0]);
  if (!context) return std::move(context).error();
  auto material = readBufferBytes(frame.env, readBufferHandle(frame.args[1]));
  if (!material) return std::move(material).error();
  std::uint8_t key[BLAKE3_OUT_LEN];
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, context.value().data(), context.value().size());
  blake3_hasher_update(&hasher, material.value().data(), material.value().size());
  blake3_hasher_finalize(&hasher, key, sizeof key);
  return makeBufferResult(frame.env, key);
}

const ExportRegistration kRegistration = [] {
  registerClass("Blake3Hasher", "Blake3Hasher");
  registerClass("Blake3Hasher", "Blake3Hasher",
                {constructorMember(constructorCallback<Blake3Hasher>),
                 staticMember("deriveKey", functionCallback<2, deriveKey>),
                 methodMember("digest", methodCallback<Blake3Hasher, 1, digestMember<Blake3Hasher>>),
                 methodMember("digestBuffer",
                              methodCallback<Blake3Hasher, 0, digestBufferMember<Blake3Hasher>>),
                 staticMember("newDeriveKey", functionCallback<1, newDeriveKey>),
                 staticMember("newKeyed", functionCallback<1, newKeyed>),
                 methodMember("reset", methodCallback<Blake3Hasher, 0, reset>),
                 methodMember("update", methodCallback<Blake3Hasher, 1, updateMember<Blake3Hasher>>)});
};

}  // namespace
}  // namespace blakekit
