// The incremental BLAKE3 hasher Blake3Hasher in BLAKE3's three modes — hash (new), keyed_hash
// (newKeyed) and derive_key (newDeriveKey) — with reset, and the one-call deriveKey.
#include <blake3.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "frame/registry.h"
#include "lib/hasher_members.h"

namespace blakekit {
namespace {

struct KeyedMode {};
struct DeriveKeyMode {};

// Bytes gathered before the official hasher sees them. BLAKE3 hashes many 1 KiB chunks side by
// side with SIMD only when it is handed them in one run; fed small pieces, it hashes chunk by chunk.
// Eight chunks fill its AVX2 kernel; sixteen (AVX-512) measured no faster through the call path
// and would double every hasher's size, which matters because the host frees native objects only
// after the event loop turns.
constexpr std::size_t kGatherBytes = 8 * BLAKE3_CHUNK_LEN;

// The native object: the official library's hasher, which carries its mode and key (the IV, the
// 32-byte key, or the context key) for its whole life, so reset needs nothing else; and the bytes
// gathered since they were last handed on. The digest covers both.
struct Blake3Hasher {
  // The tag of the layout with an 8 KiB gather buffer (the 16 KiB one had 0x2cd3de0bf521a722,
  // 0xeaf91636796bb01d): a copy of the module with the other size, loaded in the same process,
  // would otherwise take this one's objects and write past their end.
  static constexpr NativeClass kNativeClass{"Blake3Hasher",
                                            {0xf4fd2bed8ad8d0a5ULL, 0x7d3a8583738a09e7ULL}};
  static_assert(kGatherBytes == 8 * BLAKE3_CHUNK_LEN,
                "another gather size is another layout: give kNativeClass a new tag, then this");
  static constexpr bool kUpdateTakesBufferView = false;

  blake3_hasher state;
  std::size_t gathered = 0;
  alignas(64) std::uint8_t gather[kGatherBytes];

  Blake3Hasher() { blake3_hasher_init(&state); }
  Blake3Hasher(KeyedMode, const std::uint8_t (&key)[BLAKE3_KEY_LEN]) {
    blake3_hasher_init_keyed(&state, key);
  }
  // The context is used as its full byte string, NUL characters included.
  Blake3Hasher(DeriveKeyMode, ByteSpan context) {
    blake3_hasher_init_derive_key_raw(&state, context.data(), context.size());
  }

  void absorb(ByteSpan bytes) {
    if (gathered == 0 && bytes.size() >= kGatherBytes) {
      blake3_hasher_update(&state, bytes.data(), bytes.size());
      return;
    }
    std::size_t take = std::min(bytes.size(), kGatherBytes - gathered);
    if (take != 0) std::memcpy(gather + gathered, bytes.data(), take);
    gathered += take;
    bytes = bytes.subspan(take);
    if (gathered < kGatherBytes) return;
    blake3_hasher_update(&state, gather, kGatherBytes);
    gathered = 0;
    if (bytes.size() >= kGatherBytes) {
      blake3_hasher_update(&state, bytes.data(), bytes.size());
    } else if (!bytes.empty()) {
      std::memcpy(gather, bytes.data(), bytes.size());
      gathered = bytes.size();
    }
  }

  std::size_t digestLength() const { return BLAKE3_OUT_LEN; }

  // Finishes a copy of the state that has absorbed the gathered bytes too.
  void finish(std::span<std::uint8_t> out) const {
    if (gathered == 0) {
      blake3_hasher_finalize(&state, out.data(), out.size());
      return;
    }
    blake3_hasher copy = state;
    blake3_hasher_update(&copy, gather, gathered);
    blake3_hasher_finalize(&copy, out.data(), out.size());
  }

  void reset() {
    blake3_hasher_reset(&state);
    gathered = 0;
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
