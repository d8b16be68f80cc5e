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

// Hands `sink` the bytes an update input stands for, as forEachPiece does. A number becomes its
// text on the stack (no heap).
template <class Sink>
Status forEachUpdatePiece(napi_env env, const UpdateInput& input, Sink&& sink) {
  if (auto* text = std::get_if<0>(&input)) return sink(bytesOf(*text));
  if (auto* buffer = std::get_if<1>(&input)) return forEachPiece(env, *buffer, sink);
  NumberText number = formatNumberText(std::get<2>(input));
  return sink(textBytes(number.view()));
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
  const std::size_t held = nativeBytesOf(hasher);
  // Only the first piece of an input can find no memory, which leaves the hasher as it was: a
  // later one follows a first of kViewPieceBytes, more than a hasher keeps before it allocates.
  auto absorb = [&hasher](ByteSpan piece) -> Status {
    if (hasher.absorb(piece)) return done();
    return addonError(ErrorStatus::GenericFailure,
                      joinText("Failed to allocate the state of `", Hasher::kNativeClass.name, "`"));
  };
  Status absorbed = forEachUpdatePiece(frame.env, input.value(), absorb);
  if (!absorbed) return std::move(absorbed).error();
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
