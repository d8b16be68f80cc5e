// The members every hasher class shares: update, digest and digestBuffer. A hasher's native
// object provides absorb(bytes) (false: out of memory, nothing absorbed), digestLength() and
// finish(out) (a const finish of a copy), so the
// bodies below are written once for all five classes.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "frame/call_frame.h"
#include "frame/convert.h"
#include "frame/digest_format.h"
#include "frame/number_text.h"

namespace blakekit {

inline ByteSpan textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes an update input stands for. A number becomes its text in `scratch` (no heap).
inline ByteSpan updateBytes(const UpdateInput& input, NumberText& scratch) {
  if (auto* text = std::get_if<0>(&input)) return bytesOf(*text);
  if (auto* buffer = std::get_if<1>(&input)) return buffer->bytes;
  scratch = formatNumberText(std::get<2>(input));
  return textBytes(scratch.view());
}

template <class Hasher>
Result<UpdateInput> readUpdateInputOf(napi_env env, napi_value value) {
  if constexpr (Hasher::kIsBlake3) {
    return readBlake3UpdateInput(env, value);
  } else {
    return readBlake2UpdateInput(env, value);
  }
}

// update(input): absorbs a string, a Buffer or a number and returns the receiver.
template <class Hasher>
Result<napi_value> updateMember(CallFrame<1>& frame, Hasher& hasher) {
  auto input = readUpdateInputOf<Hasher>(frame.env, frame.args[0]);
  if (!input) return std::move(input).error();
  NumberText scratch;
  const std::size_t held = nativeBytesOf(hasher);
  if (!hasher.absorb(updateBytes(input.value(), scratch))) {
    return addonError(ErrorStatus::GenericFailure,
                      joinText("Failed to allocate the state of `", Hasher::kNativeClass.name, "`"));
  }
  reportNativeMemoryChange(frame.env, held, nativeBytesOf(hasher));
  return frame.receiver;
}

// digest(format): the digest of everything absorbed so far, as text; the stream goes on.
template <class Hasher>
Result<napi_value> digestMember(CallFrame<1>& frame, Hasher& hasher) {
  auto format = parseDigestFormat(frame.env, frame.args[0]);
  if (!format) return std::move(format).error();
  std::uint8_t digest[kMaxDigestBytes];
  std::size_t length = hasher.digestLength();
  hasher.finish(std::span<std::uint8_t>(digest, length));
  return makeAsciiStringResult(
      frame.env, encodeDigest(std::span<const std::uint8_t>(digest, length), format.value()).view());
}

// digestBuffer(): the same digest as a new Buffer that shares nothing with the hasher.
template <class Hasher>
Result<napi_value> digestBufferMember(CallFrame<0>& frame, Hasher& hasher) {
  std::uint8_t digest[kMaxDigestBytes];
  std::span<std::uint8_t> bytes(digest, hasher.digestLength());
  hasher.finish(bytes);
  return makeBufferResult(frame.env, bytes);
}

}  // namespace blakekit
