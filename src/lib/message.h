// The bytes a message input stands for, read where they are.
#pragma once

#include "frame/convert.h"

namespace blakekit {

// A string's UTF-8 bytes, or a Buffer's own bytes fetched in place from the host now.
inline Result<ByteSpan> messageBytes(napi_env env, const InputData& input) {
  if (auto* text = std::get_if<Utf8Text>(&input)) return bytesOf(*text);
  return readBufferBytes(env, std::get<BufferHandle>(input));
}

}  // namespace blakekit
