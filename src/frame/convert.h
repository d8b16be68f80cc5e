// Conversions of JavaScript arguments into native values. Each gives the native value or the
// AddonError that a mismatch raises; the order of alternatives and the messages are part of the
// module's interface.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "frame/memory.h"
#include "frame/number_text.h"
#include "frame/result.h"

namespace blakekit {

using ByteSpan = std::span<const std::uint8_t>;

// The UTF-8 bytes of a JavaScript string, owned, without terminator.
using Utf8Text = OwnedBytes;

inline ByteSpan bytesOf(const Utf8Text& text) { return {text.data(), text.size()}; }

// Any value, taken unchecked; its bytes are fetched when read (readBufferBytes).
struct BufferHandle {
  napi_value value;
};

// Fetches a handle's bytes in place; fails with the host's status and an empty reason.
Result<ByteSpan> readBufferBytes(napi_env env, BufferHandle handle);

// The bytes of a value the host's buffer check accepted (a Buffer, or any typed array or
// DataView), borrowed in place for the duration of the call.
struct BufferBytes {
  ByteSpan bytes;
};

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

// The bytes a message input stands for: a string's UTF-8 bytes or a Buffer's own bytes.
inline ByteSpan messageBytes(const InputData& input) {
  if (auto* text = std::get_if<Utf8Text>(&input)) return bytesOf(*text);
  return std::get<BufferBytes>(input).bytes;
}

Result<InputData> readInputData(napi_env env, napi_value value);
// The two hasher families name the buffer alternative differently when no alternative fits.
Result<UpdateInput> readBlake2UpdateInput(napi_env env, napi_value value);
Result<UpdateInput> readBlake3UpdateInput(napi_env env, napi_value value);
Result<Utf8Text> readString(napi_env env, napi_value value);
Result<std::optional<Utf8Text>> readOptionalString(napi_env env, napi_value value);
Result<std::uint32_t> readUint32(napi_env env, napi_value value);
Result<double> readFloat64(napi_env env, napi_value value);
Result<ByteBufferView> readByteBuffer(napi_env env, napi_value value);
inline BufferHandle readBufferHandle(napi_value value) { return BufferHandle{value}; }

// The type name of a value as messages show it ("Undefined", "Number", "Object", ...).
std::string_view valueTypeName(napi_valuetype type) noexcept;

}  // namespace blakekit
