// libFuzzer target: the texts the frame makes without Node-API.
// - formatNumberText (src/frame/number_text.h) on the double of the input's first 8 bytes: at most
//   24 bytes of [0-9.e-]; NaN is "NaN", the infinities "inf" and "-inf"; any other text reads back
//   with strtod, to its end, as the very same double (the sign of zero included), and carries a
//   "." or an "e", so it never reads as an integer.
// - encodeDigest (src/frame/digest_format.h) on the input's first 1 to 64 bytes: hex is lower-case,
//   two digits a byte; both Base64 forms have 4 characters per started group of 3 bytes, "=" only
//   as padding, and only their own alphabet; and each decodes back to the bytes.
// The bytes handed over live in a heap block of exactly their size, so ASan catches a read past it.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/digest_format.h"
#include "frame/number_text.h"

namespace {

using namespace blakekit;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz_text: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

void checkNumber(double x) {
  const NumberText t = formatNumberText(x);
  if (t.size > sizeof t.bytes) fail("number text longer than 24 bytes", {t.bytes, sizeof t.bytes});
  const std::string text(t.view());
  if (std::isnan(x)) {
    if (text != "NaN") fail("NaN text", text);
    return;
  }
  if (std::isinf(x)) {
    if (text != (x < 0 ? "-inf" : "inf")) fail("infinity text", text);
    return;
  }
  if (text.find_first_not_of("0123456789.e-") != std::string::npos) {
    fail("unexpected character", text);
  }
  if (text.find_first_of(".e") == std::string::npos) fail("reads as an integer", text);
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) fail("strtod stops early", text);
  if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x)) {
    fail("does not read back as the same double", text);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case included: the text is lower-case
}

std::vector<std::uint8_t> decodeHex(std::string_view text) {
  if (text.size() % 2 != 0) fail("odd hex length", text);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) fail("not a lower-case hex digit", text);
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

// Decodes padded Base64 in the alphabet given (62 letters and digits, then the form's two).
std::vector<std::uint8_t> decodeBase64(std::string_view text, std::string_view last_two) {
  static constexpr std::string_view kCommon =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (text.size() % 4 != 0) fail("Base64 length not a multiple of 4", text);
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) fail("more than two padding characters", text);
  std::vector<std::uint8_t> bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    std::size_t value = kCommon.find(text[i]);
    if (value == std::string_view::npos) {
      const std::size_t extra = last_two.find(text[i]);
      if (extra == std::string_view::npos) fail("character outside the form's alphabet", text);
      value = 62 + extra;
    }
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  if (group != 0) fail("padding bits not zero", text);
  return bytes;
}

void checkDigest(std::span<const std::uint8_t> digest) {
  const std::vector<std::uint8_t> expected(digest.begin(), digest.end());
  const std::size_t base64_size = 4 * ((digest.size() + 2) / 3);

  const DigestText hex = encodeDigest(digest, DigestFormat::Hex);
  if (hex.size != 2 * digest.size()) fail("hex length", hex.view());
  if (decodeHex(hex.view()) != expected) fail("hex does not decode to the bytes", hex.view());

  const DigestText standard = encodeDigest(digest, DigestFormat::Base64);
  if (standard.size != base64_size) fail("Base64 length", standard.view());
  if (decodeBase64(standard.view(), "+/") != expected) {
    fail("Base64 does not decode to the bytes", standard.view());
  }

  const DigestText url = encodeDigest(digest, DigestFormat::Base64UrlSafe);
  if (url.size != base64_size) fail("URL-safe Base64 length", url.view());
  if (decodeBase64(url.view(), "-_") != expected) {
    fail("URL-safe Base64 does not decode to the bytes", url.view());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    std::uint64_t bits;
    std::memcpy(&bits, data, sizeof bits);
    checkNumber(std::bit_cast<double>(bits));
  }
  const std::size_t n = std::min(size, kMaxDigestBytes);
  if (n >= 1) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
    std::memcpy(block.get(), data, n);
    checkDigest(std::span<const std::uint8_t>(block.get(), n));
  }
  return 0;
}
