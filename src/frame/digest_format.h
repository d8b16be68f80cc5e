// Text forms of a digest: lower-case hex, and RFC 4648 Base64 in the standard and the URL-safe
// alphabet, both always with "=" padding.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/result.h"

namespace blakekit {

enum class DigestFormat { Hex, Base64, Base64UrlSafe };

// Longest text: hex of a 64-byte digest.
inline constexpr std::size_t kMaxDigestBytes = 64;
inline constexpr std::size_t kMaxDigestTextBytes = 2 * kMaxDigestBytes;

// Digest text built on the stack.
struct DigestText {
  char bytes[kMaxDigestTextBytes];
  std::size_t size;
  std::string_view view() const { return {bytes, size}; }
};

// Renders 1 to 64 digest bytes; cannot fail.
DigestText encodeDigest(std::span<const std::uint8_t> digest, DigestFormat format) noexcept;

// The format argument of `digest`: undefined or null mean hex; otherwise exactly "hex",
// "base64" or "base64-url-safe".
Result<DigestFormat> parseDigestFormat(napi_env env, napi_value value);

}  // namespace blakekit
