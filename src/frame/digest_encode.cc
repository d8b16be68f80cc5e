/*
 * Turns digest bytes into hex or padded Base64 text in a fixed buffer, without heap allocation.
 * encodeDigest picks the encoder and alphabet; the encoder fills the buffer from its start and
 * returns the character count, which becomes the text's size. No terminator is written, so readers
 * must go by that size.
 */
#include <cassert>

#include "frame/digest_format.h"

namespace blakekit {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Standard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlSafe[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::size_t encodeHex(std::span<const std::uint8_t> digest, char* out) {
  for (std::uint8_t byte : digest) {
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 15];
  }
  return 2 * digest.size();
}

std::size_t encodeBase64(std::span<const std::uint8_t> digest, const char* alphabet, char* out) {
  char* start = out;
  std::size_t i = 0;
  for (; i + 3 <= digest.size(); i += 3) {
    std::uint32_t group = (std::uint32_t{digest[i]} << 16) | (std::uint32_t{digest[i + 1]} << 8) |
                          digest[i + 2];
    *out++ = alphabet[(group >> 18) & 63];
    *out++ = alphabet[(group >> 12) & 63];
    *out++ = alphabet[(group >> 6) & 63];
    *out++ = alphabet[group & 63];
  }
  // Zero to two bytes remain: a 64-byte digest leaves one after 21 groups, giving 88 characters
  // with padding.
  std::size_t rest = digest.size() - i;
  if (rest == 1) {
    std::uint8_t b = digest[i];
    *out++ = alphabet[b >> 2];
    *out++ = alphabet[(b & 3) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (rest == 2) {
    // Sixteen bits fill three characters, the last padded with two zero bits: FF FF gives indices
    // 63, 63, 60.
    std::uint8_t b0 = digest[i], b1 = digest[i + 1];
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = alphabet[(b1 & 15) << 2];
    *out++ = '=';
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace

DigestText encodeDigest(std::span<const std::uint8_t> digest, DigestFormat format) noexcept {
  // Hex of 64 bytes fills the buffer exactly; a longer digest would overrun it.
  assert(digest.size() <= kMaxDigestBytes);
  DigestText text;
  switch (format) {
    case DigestFormat::Hex:
      text.size = encodeHex(digest, text.bytes);
      break;
    case DigestFormat::Base64:
      text.size = encodeBase64(digest, kBase64Standard, text.bytes);
      break;
    case DigestFormat::Base64UrlSafe:
      text.size = encodeBase64(digest, kBase64UrlSafe, text.bytes);
      break;
  }
  return text;
}

}  // namespace blakekit
