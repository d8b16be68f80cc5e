// The six one-shot functions: a message in, its digest out as a new Buffer (or, for
// blake3UrlSafeBase64, as URL-safe Base64 text). All six register here, in one table, so their
// order on the exports object never depends on link order.
#include <blake3.h>

#include <array>

#include "blake2/blake2.h"
#include "frame/call_frame.h"
#include "frame/convert.h"
#include "frame/digest_format.h"
#include "frame/registry.h"

namespace blakekit {
namespace {

// Each function hashes its message as a stream, as the BLAKE2 facility's and BLAKE3's own one-shot
// calls do inside: natively a message is one piece, a Buffer's bytes in place; in the WebAssembly
// build a Buffer's bytes come in pieces (forEachPiece).
template <class State, std::size_t DigestBytes>
struct Blake2Stream {
  static constexpr std::size_t kDigestBytes = DigestBytes;
  State state;
  Blake2Stream() { blake2::init(state); }
  void update(ByteSpan bytes) { blake2::update(state, bytes); }
  void finish(std::span<std::uint8_t, kDigestBytes> out) const { blake2::finalize(state, out); }
};

struct Blake3Stream {
  static constexpr std::size_t kDigestBytes = BLAKE3_OUT_LEN;
  blake3_hasher hasher;
  Blake3Stream() { blake3_hasher_init(&hasher); }
  void update(ByteSpan bytes) { blake3_hasher_update(&hasher, bytes.data(), bytes.size()); }
  void finish(std::span<std::uint8_t, kDigestBytes> out) const {
    blake3_hasher_finalize(&hasher, out.data(), out.size());
  }
};

// Reads the message and hashes it into `digest`.
template <class Stream>
Status hashMessage(napi_env env, napi_value value,
                   std::span<std::uint8_t, Stream::kDigestBytes> digest) {
  auto input = readInputData(env, value);
  if (!input) return std::move(input).error();
  Stream stream;
  Status fed = forEachMessagePiece(env, input.value(), [&stream](ByteSpan piece) -> Status {
    stream.update(piece);
    return done();
  });
  if (!fed) return fed;
  stream.finish(digest);
  return done();
}

// The digest, hashed onto the stack, as a new Buffer.
template <class Stream>
Result<napi_value> hashToBuffer(CallFrame<1>& frame) {
  std::array<std::uint8_t, Stream::kDigestBytes> digest;
  Status hashed = hashMessage<Stream>(frame.env, frame.args[0], digest);
  if (!hashed) return std::move(hashed).error();
  return makeBufferResult(frame.env, digest);
}

Result<napi_value> blake3UrlSafeBase64(CallFrame<1>& frame) {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  Status hashed = hashMessage<Blake3Stream>(frame.env, frame.args[0], digest);
  if (!hashed) return std::move(hashed).error();
  return makeAsciiStringResult(frame.env, encodeDigest(digest, DigestFormat::Base64UrlSafe).view());
}

const ExportRegistration kRegistration = [] {
  using namespace blake2;
  using Blake2b = Blake2Stream<Blake2bState, kBlake2bOutBytes>;
  using Blake2bp = Blake2Stream<Blake2bpState, kBlake2bOutBytes>;
  using Blake2s = Blake2Stream<Blake2sState, kBlake2sOutBytes>;
  using Blake2sp = Blake2Stream<Blake2spState, kBlake2sOutBytes>;
  registerFunction("blake2b", "blake2b", functionCallback<1, hashToBuffer<Blake2b>>);
  registerFunction("blake2bp", "blake2bp", functionCallback<1, hashToBuffer<Blake2bp>>);
  registerFunction("blake2s", "blake2s", functionCallback<1, hashToBuffer<Blake2s>>);
  registerFunction("blake2sp", "blake2sp", functionCallback<1, hashToBuffer<Blake2sp>>);
  registerFunction("blake3", "blake3", functionCallback<1, hashToBuffer<Blake3Stream>>);
  registerFunction("blake3UrlSafeBase64", "blake3_url_safe_base64",
                   functionCallback<1, blake3UrlSafeBase64>);
};

}  // namespace
}  // namespace blakekit
