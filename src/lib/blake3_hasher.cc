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

// A stream's first bytes, kept in the native object itself: a message this short is finished on a
// stack copy of the official state made from them, and the official state (1912 bytes, most of
// it the chaining-value stack for long inputs) is allocated only for a longer stream. A hasher
// per message is then a small object to make, to zero and to collect.
constexpr std::size_t kHeadBytes = 160;
#if defined(__wasm__)
// An update that comes in pieces allocates, if it does, while absorbing its first (updateMember).
static_assert(kViewPieceBytes > kHeadBytes);
#endif

// Allocates `block` (OwnedBytes: a block of the module's allocator, freed with its owner) unless it
// already is; false when it could not be.
bool allocateOnce(OwnedBytes& block, std::size_t size) noexcept {
  if (!block.ok()) block = OwnedBytes::allocate(size);
  return block.ok();
}

// The gather block, allocated only for a stream that brings a small update after its first chunk.
class GatherBlock {
 public:
  // False when the block could not be allocated: the caller then hands bytes on unbuffered, which
  // gives the same digest, only more slowly.
  bool ensureAllocated() noexcept { return allocateOnce(block_, kGatherBytes); }
  bool allocated() const noexcept { return block_.ok(); }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* data() const noexcept { return block_.data(); }
  // Appends as much of `bytes` as fits below `limit` (at most kGatherBytes) and returns the rest.
  ByteSpan append(ByteSpan bytes, std::size_t limit) noexcept {
    std::size_t take = std::min(bytes.size(), limit - size_);
    if (take != 0) std::memcpy(block_.data() + size_, bytes.data(), take);
    size_ += take;
    return bytes.subspan(take);
  }
  void clear() noexcept { size_ = 0; }

 private:
  OwnedBytes block_;
  std::size_t size_ = 0;
};

enum class Blake3Mode : std::uint8_t { kHash, kKeyed, kDeriveKey };

// The native object. A short stream: its mode, its key (keyed mode) and its bytes so far, in the
// object. A longer one: the official library's hasher, which carries its mode and key (the IV, the
// 32-byte key, or the context key) for its whole life, so reset needs nothing else; the bytes
// gathered since they were last handed on; and how many bytes the official hasher has seen, which
// tells when gathering starts to pay and where to hand on. The derive_key mode starts with the
// official hasher, which alone can keep the context key. The digest covers every byte held.
struct Blake3Hasher {
  // The tag of the layout with the first bytes in the object and the official state and the
  // gather block allocated apart as OwnedBytes (with raw pointers they had 0xa9b3837cb783f0f2,
  // 0x0e34c99280bedc7b; the inline 8 KiB buffer 0xf4fd2bed8ad8d0a5, 0x7d3a8583738a09e7; the inline
  // 16 KiB one 0x2cd3de0bf521a722, 0xeaf91636796bb01d): a copy of
  // the module with another layout, loaded in the same process, would otherwise take this one's
  // objects and misread them.
  static constexpr NativeClass kNativeClass{"Blake3Hasher",
                                            {0x37726d665e8ea607ULL, 0xfcb0e1e4bb7c117dULL}};
  static constexpr bool kIsBlake3 = true;

  Blake3Mode mode = Blake3Mode::kHash;
  std::uint16_t held = 0;  // bytes in `head`, while there is no official state
  std::uint8_t key[BLAKE3_KEY_LEN] = {};
  std::uint8_t head[kHeadBytes];
  OwnedBytes official;  // the official state, once there is one
  std::uint64_t handed_on = 0;
  std::size_t gather_limit = kGatherBytes;
  GatherBlock gather;

  Blake3Hasher() = default;
  Blake3Hasher(KeyedMode, const std::uint8_t (&bytes)[BLAKE3_KEY_LEN]) : mode(Blake3Mode::kKeyed) {
    std::memcpy(key, bytes, BLAKE3_KEY_LEN);
  }
  // The context is used as its full byte string, NUL characters included. Without memory for the
  // official state the object is left unusable (see usable()), for the factory to refuse.
  Blake3Hasher(DeriveKeyMode, ByteSpan context) : mode(Blake3Mode::kDeriveKey) {
    if (allocateOnce(official, sizeof(blake3_hasher))) {
      blake3_hasher_init_derive_key_raw(state(), context.data(), context.size());
    }
  }
  Blake3Hasher(Blake3Hasher&&) noexcept = default;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept = default;

  bool usable() const { return mode != Blake3Mode::kDeriveKey || official.ok(); }
  // OwnedBytes blocks are 16-byte aligned, enough for the official state.
  static_assert(alignof(blake3_hasher) <= 16);
  blake3_hasher* state() { return reinterpret_cast<blake3_hasher*>(official.data()); }
  const blake3_hasher* state() const {
    return reinterpret_cast<const blake3_hasher*>(official.data());
  }

  // A fresh official state in this hasher's hash or keyed mode.
  void initShortMode(blake3_hasher& hasher) const {
    if (mode == Blake3Mode::kKeyed) {
      blake3_hasher_init_keyed(&hasher, key);
    } else {
      blake3_hasher_init(&hasher);
    }
  }

  void handOn(ByteSpan bytes) {
    blake3_hasher_update(state(), bytes.data(), bytes.size());
    handed_on += bytes.size();
  }

  // False when a stream outgrows the object and there is no memory for the official state; then
  // nothing was absorbed.
  bool absorb(ByteSpan bytes) {
    if (!official.ok()) {
      if (bytes.size() <= kHeadBytes - held) {
        if (!bytes.empty()) std::memcpy(head + held, bytes.data(), bytes.size());
        held = static_cast<std::uint16_t>(held + bytes.size());
        return true;
      }
      if (!allocateOnce(official, sizeof(blake3_hasher))) return false;
      initShortMode(*state());
      handOn(ByteSpan(head, held));
      held = 0;
    }
    absorbIntoState(bytes);
    return true;
  }

  // Straight to the official hasher: bytes within the first chunk (a message that may end there
  // gains nothing from gathering), a large update, or any update when no block can be had.
  // Otherwise gathered, and handed on when the stream reaches the next multiple of kGatherBytes:
  // the official hasher then takes whole runs of chunks aligned to its SIMD subtrees, which one
  // chunk left over from the start would break up into runs of one, two and four.
  void absorbIntoState(ByteSpan bytes) {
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
  std::size_t extraNativeBytes() const {
    return (official.ok() ? sizeof(blake3_hasher) : 0) + (gather.allocated() ? kGatherBytes : 0);
  }

  // Finishes a copy of the state that has absorbed the held bytes too.
  void finish(std::span<std::uint8_t> out) const {
    blake3_hasher copy;
    if (!official.ok()) {
      initShortMode(copy);
      blake3_hasher_update(&copy, head, held);
    } else if (gather.size() == 0) {
      blake3_hasher_finalize(state(), out.data(), out.size());
      return;
    } else {
      copy = *state();
      blake3_hasher_update(&copy, gather.data(), gather.size());
    }
    blake3_hasher_finalize(&copy, out.data(), out.size());
  }

  // Back to the start of the mode; an official state already made is kept and reset.
  void reset() {
    held = 0;
    if (official.ok()) blake3_hasher_reset(state());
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
  if (hasher && !hasher->usable()) return factoryAllocationFailure("newDeriveKey");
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
  auto material = readBufferBytes(frame.env, frame.args[1]);
  if (!material) return std::move(material).error();
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, context.value().data(), context.value().size());
  Status fed = forEachPiece(frame.env, material.value(), [&hasher](ByteSpan piece) -> Status {
    blake3_hasher_update(&hasher, piece.data(), piece.size());
    return done();
  });
  if (!fed) return std::move(fed).error();
  std::uint8_t key[BLAKE3_OUT_LEN];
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
