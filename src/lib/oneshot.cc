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

template <std::size_t DigestBytes>
using OneShot = void (*)(ByteSpan, std::span<std::uint8_t, DigestBytes>);

void blake3Hash(ByteSpan message, std::span<std::uint8_t, BLAKE3_OUT_LEN> out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, message.data(), message.size());
  blake3_hasher_finalize(&hasher, out.data(), out.size());
}

// Reads the message, hashes it onto the stack, and hands the digest to a new Buffer.
template <std::size_t DigestBytes, OneShot<DigestBytes> Hash>
Result<napi_value> hashToBuffer(CallFrame<1>& frame) {
  auto input = readInputData(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  std::array<std::uint8_t, DigestBytes> digest;
  Hash(messageBytes(input.value()), digest);
  return makeBufferResult(frame.env, digest);
}

Result<napi_value> blake3UrlSafeBase64(CallFrame<1>& frame) {
  auto input = readInputData(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3Hash(messageBytes(input.value()), digest);
  return makeAsciiStringResult(frame.env, encodeDigest(digest, DigestFormat::Base64UrlSafe).view());
}

const ExportRegistration kRegistration = [] {
  using namespace blake2;
  registerFunction("blake2b", "blake2b",
                   functionCallback<1, hashToBuffer<kBlake2bOutBytes, blake2::blake2b>>);
  registerFunction("blake2bp", "blake2bp",
                   functionCallback<1, hashToBuffer<kBlake2bOutBytes, blake2::blake2bp>>);
  registerFunction("blake2s", "blake2s",
                   functionCallback<1, hashToBuffer<kBlake2sOutBytes, blake2::blake2s>>);
  registerFunction("blake2sp", "blake2sp",
                   functionCallback<1, hashToBuffer<kBlake2sOutBytes, blake2::blake2sp>>);
  registerFunction("blake3", "blake3", functionCallback<1, hashToBuffer<BLAKE3_OUT_LEN, blake3Hash>>);
  registerFunction("blake3UrlSafeBase64", "blake3_url_safe_base64",
                   functionCallback<1, blake3UrlSafeBase64>);
};

}  // namespace
}  // namespace blakekit
