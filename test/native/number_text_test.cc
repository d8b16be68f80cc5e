#include "frame/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace blakekit {
namespace {

struct Case {
  double x;
  std::string_view text;
};

void expectTable(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    const NumberText t = formatNumberText(c->x);
    EXPECT_EQ(t.view(), c->text) << "x = " << c->x;
    EXPECT_LE(t.size, sizeof t.bytes) << "x = " << c->x;
  }
}

double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(NumberText, DocumentedExamplesAndNonFinite) {
  static const Case cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12.5, "12.5"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {-2.5e-10, "-2.5e-10"},
      {9007199254740992.0, "9007199254740992.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::signaling_NaN(), "NaN"},
      {fromBits(0x7ff0000000000001), "NaN"},  // smallest payload
      {fromBits(0xfff8deadbeef0001), "NaN"},  // sign bit and payload set
      {fromBits(0xffffffffffffffff), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  expectTable(std::begin(cases), std::end(cases));
}

// Each group sits on one side of a boundary between the layouts; the neighbouring entries differ
// only in the quantity the boundary is about.
TEST(NumberText, LayoutBoundaries) {
  static const Case cases[] = {
      // Integers: trailing zeros up to the units place, then ".0"; the largest K that stays
      // positional is 16.
      {100.0, "100.0"},
      {-123.0, "-123.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {9999999999999998.0, "9999999999999998.0"},  // n = 16, K = 16
      {1234567890123456.8, "1234567890123456.8"},  // n = 17, K = 16: fraction after 16 places
      {123456789012345.67, "123456789012345.67"},  // n = 17, K = 15
      {1e16, "1e16"},                              // n = 1, K = 17
      {12345678901234568.0, "1.2345678901234568e16"},  // n = 17, K = 17
      {2e16, "2e16"},
      // Fractions: K = 0 and K = 1 either side of the point.
      {0.5, "0.5"},
      {1.5, "1.5"},
      {-0.1, "-0.1"},
      // The smallest K that stays positional is -4.
      {0.000099999, "0.000099999"},   // K = -4
      {0.00001, "0.00001"},           // K = -4
      {0.0000099999, "9.9999e-6"},    // K = -5
      {0.0000095, "9.5e-6"},          // K = -5
      // Exponent form with one digit (no point) and with more.
      {1e-7, "1e-7"},
      {1.2e-7, "1.2e-7"},
      {1e21, "1e21"},
      {-1.25e21, "-1.25e21"},
      {1e100, "1e100"},
      {1e-100, "1e-100"},
      // Extremes of the double range.
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},  // smallest normal
      {fromBits(0x000fffffffffffff), "2.225073858507201e-308"},         // largest subnormal
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      // The longest texts, 24 bytes, in both the exponent and the small positional layout.
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {-1.2345678901234568e-5, "-0.000012345678901234568"},
      {-1.2345678901234567e-100, "-1.2345678901234567e-100"},
  };
  expectTable(std::begin(cases), std::end(cases));

  EXPECT_EQ(formatNumberText(-std::numeric_limits<double>::min()).size, 24u);
  EXPECT_EQ(formatNumberText(-1.2345678901234568e-5).size, 24u);
}

// What a text says, read back independently of the formatter: the significant digits (no leading
// or trailing zeros), the decimal exponent K with value = 0.digits x 10^K, and which layout it
// uses. `canonical` is false when the text carries anything the layout does not allow: a leading
// zero before the point, a trailing zero after it (other than the lone ".0" of an integer), a "+"
// or leading zero in the exponent, or a stray character.
struct Reading {
  bool negative = false;
  bool exponentForm = false;
  bool canonical = true;
  std::string digits;
  int k = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Reading readText(std::string_view s) {
  Reading r;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    r.negative = true;
    ++i;
  }
  const std::size_t ePos = s.find('e');
  const std::string_view mant = s.substr(i, ePos == std::string_view::npos ? s.npos : ePos - i);
  r.exponentForm = ePos != std::string_view::npos;

  const std::size_t dot = mant.find('.');
  const std::string_view intPart = mant.substr(0, dot);
  const std::string_view fracPart =
      dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  for (char c : intPart) r.canonical &= isDigit(c);
  for (char c : fracPart) r.canonical &= isDigit(c);
  if (intPart.empty()) r.canonical = false;

  int exp10 = 0;
  if (r.exponentForm) {
    // One nonzero digit before the point; a point only when more digits follow, the last nonzero.
    r.canonical &= intPart.size() == 1 && intPart[0] != '0';
    if (dot != std::string_view::npos) r.canonical &= !fracPart.empty() && fracPart.back() != '0';
    std::string_view ex = s.substr(ePos + 1);
    bool negExp = false;
    if (!ex.empty() && ex[0] == '-') {
      negExp = true;
      ex.remove_prefix(1);
    }
    r.canonical &= !ex.empty() && ex.size() <= 3 && ex[0] != '0';
    for (char c : ex) {
      r.canonical &= isDigit(c);
      exp10 = exp10 * 10 + (c - '0');
    }
    if (negExp) exp10 = -exp10;
  } else {
    // Positional: always a point; no leading zero unless the integer part is just "0"; the
    // fraction is "0" alone or ends in a nonzero digit.
    r.canonical &= dot != std::string_view::npos && !fracPart.empty();
    r.canonical &= intPart.size() == 1 || intPart[0] != '0';
    r.canonical &= fracPart == "0" || fracPart.back() != '0';
  }

  // value = 0.(intPart fracPart) x 10^(intPart.size() + exp10); now drop the zeros at both ends.
  std::string all = std::string(intPart) + std::string(fracPart);
  int k = static_cast<int>(intPart.size()) + exp10;
  std::size_t lead = 0;
  while (lead < all.size() && all[lead] == '0') ++lead;
  k -= static_cast<int>(lead);
  all.erase(0, lead);
  while (!all.empty() && all.back() == '0') all.pop_back();
  r.digits = all;
  r.k = k;
  return r;
}

// Shortest significant-digit count that reads back as x, found by the C library alone.
int shortestDigitCount(double x) {
  char buf[40];
  for (int p = 1; p < 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, x);
    if (std::strtod(buf, nullptr) == x) return p;
  }
  return 17;
}

// Checks one finite nonzero double against everything the text must satisfy; returns false (after
// reporting) so the caller can stop at the first few failures instead of flooding the log.
bool checkFinite(double x) {
  const NumberText t = formatNumberText(x);
  const std::string text(t.view());
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  bool ok = true;
  auto fail = [&](const char* what) {
    ADD_FAILURE() << what << ": bits 0x" << std::hex << bits << std::dec << " text \"" << text
                  << "\"";
    ok = false;
  };

  if (t.size > sizeof t.bytes) fail("longer than 24 bytes");
  char* endp = nullptr;
  const double back = std::strtod(text.c_str(), &endp);
  if (endp != text.c_str() + text.size()) fail("not fully parsed");
  if (std::bit_cast<std::uint64_t>(back) != bits) fail("does not read back to the same bits");

  const Reading r = readText(text);
  if (!r.canonical) fail("not in canonical layout");
  if (r.negative != std::signbit(x)) fail("wrong sign");
  if (static_cast<int>(r.digits.size()) != shortestDigitCount(x)) fail("not the shortest digits");
  const bool positional = -5 < r.k && r.k <= 16;
  if (r.exponentForm == positional) fail("wrong choice between positional and exponent form");

  if (!std::signbit(x)) {
    if (formatNumberText(-x).view() != "-" + text) fail("negation changes more than the sign");
  }
  return ok;
}

constexpr int kPerSource = 200000;
constexpr int kMaxReported = 10;

TEST(NumberText, RandomBitPatternsReadBackShortest) {
  std::mt19937_64 rng(0x5eedb1a3e2b3ull);
  int failures = 0;
  for (int i = 0; i < kPerSource && failures < kMaxReported; ++i) {
    const double x = fromBits(rng());
    if (!std::isfinite(x) || x == 0) continue;
    if (!checkFinite(x)) ++failures;
  }
}

// Random bit patterns almost always need 16 or 17 digits and rarely land in the positional
// range, so this source builds numbers from a random digit count, digits and decimal exponent.
TEST(NumberText, RandomDecimalMagnitudesReadBackShortest) {
  std::mt19937_64 rng(0xdec1a1ull);
  std::uniform_int_distribution<int> digitCount(1, 17);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-330, 310);
  std::uniform_int_distribution<int> nearPoint(-8, 20);
  std::bernoulli_distribution negative(0.5);
  std::bernoulli_distribution wide(0.5);
  int failures = 0;
  for (int i = 0; i < kPerSource && failures < kMaxReported; ++i) {
    char buf[48];
    int len = 0;
    if (negative(rng)) buf[len++] = '-';
    const int n = digitCount(rng);
    buf[len++] = static_cast<char>('1' + digit(rng) % 9);
    for (int j = 1; j < n; ++j) buf[len++] = static_cast<char>('0' + digit(rng));
    // Half the exponents span the whole range, half stay near the positional/exponent boundaries.
    const int e = wide(rng) ? exponent(rng) : nearPoint(rng);
    std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), "e%d", e);
    const double x = std::strtod(buf, nullptr);
    if (!std::isfinite(x) || x == 0) continue;
    if (!checkFinite(x)) ++failures;
  }
}

}  // namespace
}  // namespace blakekit
