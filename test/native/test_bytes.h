// Byte helpers the native tests share: hex in and out, and where the vector files live.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blakekit::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string vectorPath(std::string_view name) {
  return std::string(BLAKEKIT_VECTOR_DIR) + "/" + std::string(name);
}

// Bad input is recorded as a non-fatal test failure and decoding carries on, so callers still get
// a vector back; a bad digit counts as 0, and capitals are rejected.
inline Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    ADD_FAILURE() << "not a lower-case hex digit: " << c;
    return 0;
  };
  // With an odd length, the halving below rounds down and the last digit is dropped: "abc" yields
  // one byte.
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // High digit first: "fa" gives 15 << 4 | 10 = 250.
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

inline std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // Lower-case digits, high half first, so fromHex can read the result back.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace blakekit::testing
