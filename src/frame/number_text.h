// The text a JavaScript number contributes when it is fed to a hasher.
//
// Hash inputs must be byte-for-byte reproducible, so a number is absorbed as one canonical text:
// the shortest digits that read back as the same double, laid out in positional form for
// moderate magnitudes and in exponent form otherwise. The layout is fixed; changing any byte of
// it changes every digest computed over numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace blakekit {

// Text of a number as the hashers absorb it: at most 24 ASCII bytes, built on the stack.
// 24 is the longest any finite number needs: sign, 17 digits, point, "e", exponent sign and three
// exponent digits (e.g. "-2.2250738585072014e-308"), or "-0.0000" followed by 17 digits.
struct NumberText {
  char bytes[24];
  std::uint8_t size;
  std::string_view view() const { return std::string_view(bytes, size); }
};

// Finite x: shortest round-trip digits, positional when the decimal exponent K (|x| = 0.d1..dn
// x 10^K) lies in (-5, 16], exponent form otherwise; zero is "0.0" and keeps its sign.
// Non-finite: "NaN" for every NaN, "inf" and "-inf" for the infinities.
NumberText formatNumberText(double x);

}  // namespace blakekit
