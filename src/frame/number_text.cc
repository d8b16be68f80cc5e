#include "frame/number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace blakekit {
namespace {

// Appends into a NumberText; the layouts are bounded so that no write can pass bytes[23].
struct Writer {
  NumberText& out;
  void put(char c) { out.bytes[out.size++] = c; }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void zeros(int count) {
    for (int i = 0; i < count; ++i) put('0');
  }
  void exponent(int e) {
    if (e < 0) {
      put('-');
      e = -e;
    }
    // |e| <= 324 for doubles, so three places suffice; leading zeros are not written.
    char tmp[3];
    int len = 0;
    do {
      tmp[len++] = static_cast<char>('0' + e % 10);
      e /= 10;
    } while (e != 0);
    while (len > 0) put(tmp[--len]);
  }
};

}  // namespace

NumberText formatNumberText(double x) {
  NumberText text{};
  Writer w{text};

  // Test NaN before the sign: a NaN's sign bit and payload are invisible to JavaScript, so they
  // must not reach the hash.
  if (std::isnan(x)) {
    w.put("NaN");
    return text;
  }
  if (std::signbit(x)) {
    w.put('-');
    x = -x;
  }
  if (std::isinf(x)) {
    w.put("inf");
    return text;
  }
  if (x == 0) {
    w.put("0.0");
    return text;
  }

  // Shortest round-trip scientific form, nearest-then-even among equally short candidates:
  // "d[.ddd]e[+-]XX". Longest possible is "d." + 16 digits + "e-324" = 23 bytes.
  char sci[32];
  const std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* const end = r.ptr;

  char digits[17];
  int n = 0;
  const char* p = sci;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // p is at 'e'; to_chars always writes an explicit exponent sign.
  ++p;
  const bool negativeExponent = *p == '-';
  ++p;
  int e = 0;
  for (; p != end; ++p) e = e * 10 + (*p - '0');
  if (negativeExponent) e = -e;

  // With |x| = 0.d1..dn x 10^K, to_chars' d1.d2..dn x 10^e gives K = e + 1.
  const int k = e + 1;
  const std::string_view d(digits, static_cast<std::size_t>(n));

  if (n <= k && k <= 16) {
    // An integer: pad to the units place and still mark it as a number with ".0".
    w.put(d);
    w.zeros(k - n);
    w.put(".0");
  } else if (0 < k && k <= 16) {
    w.put(d.substr(0, static_cast<std::size_t>(k)));
    w.put('.');
    w.put(d.substr(static_cast<std::size_t>(k)));
  } else if (-5 < k && k <= 0) {
    w.put("0.");
    w.zeros(-k);
    w.put(d);
  } else {
    w.put(d[0]);
    if (n > 1) {
      w.put('.');
      w.put(d.substr(1));
    }
    w.put('e');
    w.exponent(k - 1);
  }
  return text;
}

}  // namespace blakekit
