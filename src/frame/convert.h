// Conversions of JavaScript arguments into native values. Each gives the native value or the
// AddonError that a mismatch raises; the order of alternatives and the messages are part of the
// module's interface.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "frame/memory.h"
#include "frame/number_text.h"
#include "frame/result.h"

namespace blakekit {

using ByteSpan = std::span<const std::uint8_t>;

// The UTF-8 bytes of a JavaScript string, owned, without terminator.
using Utf8Text = OwnedBytes;

inline ByteSpan bytesOf(const Utf8Text& text) { return {text.data(), text.size()}; }

#if !defined(__wasm__)
// The bytes of a value the host's buffer check accepted (a Buffer, or any typed array or
// DataView), borrowed in place for the duration of the call.
struct BufferBytes {
  ByteSpan bytes;
};
#else
// The WebAssembly build cannot borrow a view in place: its bytes live outside the module's
// memory. They are copied in piece by piece, each piece into the same block of the module and
// hashed while it is still in cache, instead of the whole view at once (which read a cold copy
// back, grew the module's memory, never to shrink, to the largest input ever hashed, and capped
// an input at what that memory can hold). The first piece comes with the view's length, so an
// input of one piece costs one crossing into JavaScript, as a whole copy did.
inline constexpr std::size_t kViewPieceBytes = 64 * 1024;

// A view accepted as a buffer: its length in bytes (4 GiB or more is possible, past a 32-bit
// size_t) and its first piece. `first` lies in the block every piece is fetched into: one view is
// read at a time, front to back, once (forEachPiece).
struct BufferBytes {
  napi_value value;
  std::uint64_t size;
  ByteSpan first;
};

// Hands `sink(context, piece)` the pieces of `buffer` in order, fetching each after the first
// over the one before; stops at the first error. One loop, out of line, for every caller.
using PieceSink = Status (*)(void* context, ByteSpan piece);
Status forEachViewPiece(napi_env env, const BufferBytes& buffer, PieceSink sink, void* context);
#endif

// Hands `sink` (Status sink(ByteSpan)) the bytes of a buffer input in order, stopping at the
// first error: natively the whole view at once, in place; in the WebAssembly build piece by piece.
template <class Sink>
Status forEachPiece([[maybe_unused]] napi_env env, const BufferBytes& buffer, Sink&& sink) {
#if !defined(__wasm__)
  return sink(buffer.bytes);
#else
  using Target = std::remove_reference_t<Sink>;
  return forEachViewPiece(
      env, buffer,
      [](void* context, ByteSpan piece) -> Status {
        return (*static_cast<Target*>(context))(piece);
      },
      &sink);
#endif
}

// Reads a buffer argument (any ArrayBuffer view); fails with the host's status and an empty
// reason.
Result<BufferBytes> readBufferBytes(napi_env env, napi_value value);

// The bytes of a Buffer borrowed in place, with a counted reference on the Buffer held until the
// view is dropped (which unrefs and deletes it).
class ByteBufferView {
 public:
  ByteBufferView(napi_env env, napi_ref ref, ByteSpan bytes) noexcept
      : env_(env), ref_(ref), bytes_(bytes) {}
  ByteBufferView(ByteBufferView&& other) noexcept
      : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)), bytes_(other.bytes_) {}
  ByteBufferView& operator=(ByteBufferView&&) = delete;
  ByteBufferView(const ByteBufferView&) = delete;
  ~ByteBufferView();

  ByteSpan bytes() const noexcept { return bytes_; }

 private:
  napi_env env_;
  napi_ref ref_;
  ByteSpan bytes_;
};

// Message input of the one-shot functions: a string or a Buffer.
using InputData = std::variant<Utf8Text, BufferBytes>;

// Input of `update`: a string, a Buffer or a number, tried in that order. A Buffer's bytes are
// borrowed in place: the argument keeps the Buffer alive for the whole call, and a reference
// (create and delete, about 65 ns a call) would add nothing a caller could see.
using UpdateInput = std::variant<Utf8Text, BufferBytes, double>;

// Hands `sink` the bytes a message input stands for, as forEachPiece does: a string's UTF-8
// bytes or a Buffer's own bytes.
template <class Sink>
Status forEachMessagePiece(napi_env env, const InputData& input, Sink&& sink) {
  if (auto* text = std::get_if<Utf8Text>(&input)) return sink(bytesOf(*text));
  return forEachPiece(env, std::get<BufferBytes>(input), sink);
}

#if !defined(__wasm__)
// The same bytes at once, where a Buffer's are borrowed in place.
inline ByteSpan messageBytes(const InputData& input) {
  if (auto* text = std::get_if<Utf8Text>(&input)) return bytesOf(*text);
  return std::get<BufferBytes>(input).bytes;
}
#endif

Result<InputData> readInputData(napi_env env, napi_value value);
// The two hasher families name the buffer alternative differently when no alternative fits.
Result<UpdateInput> readBlake2UpdateInput(napi_env env, napi_value value);
Result<UpdateInput> readBlake3UpdateInput(napi_env env, napi_value value);
Result<Utf8Text> readString(napi_env env, napi_value value);
Result<std::optional<Utf8Text>> readOptionalString(napi_env env, napi_value value);
Result<std::uint32_t> readUint32(napi_env env, napi_value value);
Result<double> readFloat64(napi_env env, napi_value value);
Result<ByteBufferView> readByteBuffer(napi_env env, napi_value value);

// The type name of a value as messages show it ("Undefined", "Number", "Object", ...).
std::string_view valueTypeName(napi_valuetype type) noexcept;

}  // namespace blakekit
