// The WebAssembly build's direct path for the one-shot functions (packages/wasm32-wasi/direct.js):
// JavaScript copies a small Uint8Array message into this module's own block and calls
// blakekit_direct_digest, with no Node-API call on the way. Through emnapi a one-shot call of 64
// bytes costs three crossings back into JavaScript (the arguments, the message's bytes, the new
// Buffer) and the handle and scope work around them, several times what hashing it takes; the
// direct path costs one call into the module. Everything else (strings, other views, larger
// messages, bad input) still goes through the addon's own functions.
#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "blake2/blake2.h"

namespace blakekit {
namespace {

// The largest message the direct path takes: a larger one is hashed in pieces by the addon, where
// one more call in its cost is nothing.
constexpr std::size_t kDirectMessageBytes = 64 * 1024;
constexpr std::size_t kDigestBytes = 64;

// The message, and the digest after it. One instance runs on one thread, and a call returns
// before the next can begin, so one block serves every call.
alignas(16) std::uint8_t g_block[kDirectMessageBytes + kDigestBytes];

// The algorithms in direct.js's order.
enum class Algorithm : std::uint32_t { kBlake2b, kBlake2bp, kBlake2s, kBlake2sp, kBlake3 };

// Where the digest goes: right after the room for the message.
template <std::size_t N>
std::span<std::uint8_t, N> digestRoom() {
  static_assert(N <= kDigestBytes);
  return std::span<std::uint8_t, N>{g_block + kDirectMessageBytes, N};
}

}  // namespace

// The block's address and the largest message it takes, for direct.js to copy into.
extern "C" __attribute__((export_name("blakekit_direct_block"))) std::uint8_t* directBlock() {
  return g_block;
}
extern "C" __attribute__((export_name("blakekit_direct_limit"))) std::uint32_t directLimit() {
  return kDirectMessageBytes;
}

// Hashes the block's first `length` bytes with `algorithm` and writes the digest right after the
// message room (at blakekit_direct_block() + blakekit_direct_limit()). Returns the digest's
// length, or 0 for an algorithm or length it does not take (nothing written).
extern "C" __attribute__((export_name("blakekit_direct_digest"))) std::uint32_t directDigest(
    std::uint32_t algorithm, std::uint32_t length) {
  if (length > kDirectMessageBytes) return 0;
  using blake2::kBlake2bOutBytes, blake2::kBlake2sOutBytes;
  const std::span<const std::uint8_t> message{g_block, length};
  switch (static_cast<Algorithm>(algorithm)) {
    case Algorithm::kBlake2b:
      blake2::blake2b(message, digestRoom<kBlake2bOutBytes>());
      return kBlake2bOutBytes;
    case Algorithm::kBlake2bp:
      blake2::blake2bp(message, digestRoom<kBlake2bOutBytes>());
      return kBlake2bOutBytes;
    case Algorithm::kBlake2s:
      blake2::blake2s(message, digestRoom<kBlake2sOutBytes>());
      return kBlake2sOutBytes;
    case Algorithm::kBlake2sp:
      blake2::blake2sp(message, digestRoom<kBlake2sOutBytes>());
      return kBlake2sOutBytes;
    case Algorithm::kBlake3: {
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, message.data(), message.size());
      const auto out = digestRoom<BLAKE3_OUT_LEN>();
      blake3_hasher_finalize(&hasher, out.data(), out.size());
      return BLAKE3_OUT_LEN;
    }
  }
  return 0;
}

}  // namespace blakekit
