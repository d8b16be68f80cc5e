/*
 * Checks encodeDigest in hex and both Base64 forms against known vectors, bytes that reach the
 * last two letters of each alphabet, and each length from 1 to kMaxDigestBytes. The tests share
 * one helper, which turns a string into bytes and returns the rendered text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/digest_format.h"

namespace blakekit {
namespace {

std::string encode(std::string_view bytes, DigestFormat format) {
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  // Copies the text while encodeDigest's temporary result is still alive.
  return std::string(encodeDigest(data, format).view());
}

TEST(EncodeDigest, Rfc4648Vectors) {
  struct Case {
    const char* bytes;
    const char* base64;
  };
  const Case cases[] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes, DigestFormat::Base64), c.base64) << c.bytes;
    // No vector here uses index 62 or 63, so both alphabets must agree, padding included.
    EXPECT_EQ(encode(c.bytes, DigestFormat::Base64UrlSafe), c.base64) << c.bytes;
  }
}

TEST(EncodeDigest, AlphabetsDifferOnlyAtTheirLastTwoLetters) {
  // 0xfb 0xff 0xbf spells indices 62, 63, 62, 63.
  const std::string bytes("\xfb\xff\xbf\x00", 4);
  EXPECT_EQ(encode(bytes, DigestFormat::Base64), "+/+/AA==");
  EXPECT_EQ(encode(bytes, DigestFormat::Base64UrlSafe), "-_-_AA==");
  EXPECT_EQ(encode(bytes, DigestFormat::Hex), "fbffbf00");
}

TEST(EncodeDigest, LengthsAndPaddingForEveryDigestSize) {
  for (std::size_t n = 1; n <= kMaxDigestBytes; ++n) {
    std::string bytes(n, '\x9c');
    std::string hex = encode(bytes, DigestFormat::Hex);
    std::string base64 = encode(bytes, DigestFormat::Base64);
    EXPECT_EQ(hex.size(), 2 * n);
    EXPECT_EQ(hex.substr(0, 2), "9c");
    EXPECT_EQ(base64.size(), 4 * ((n + 2) / 3)) << n;
    std::size_t padding = base64.size() - base64.find_last_not_of('=') - 1;
    // The outer remainder turns 3 into 0 for whole groups: n = 32 gives 1, n = 33 gives 0.
    EXPECT_EQ(padding, (3 - n % 3) % 3) << n;
  }
}

}  // namespace
}  // namespace blakekit
