// BLAKE2s compression with SSE4.1: each row of the 4x4 working matrix is one XMM register, so one
// G step runs all four columns (or diagonals) per instruction, and pshufd turns the rows between
// the column and the diagonal step. Rotations by 16 and 8 are byte shuffles (pshufb), by 12 and 7
// two shifts and an or. Each round's four message vectors are taken from the block's four
// registers by at most three shuffles or blends each, chosen at compile time from the message
// schedule, so nothing is gathered or reloaded.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blake2/compress.h"
#include "blake2/dispatch.h"

#if BLAKEKIT_BLAKE2_X86_KERNELS
#include <immintrin.h>

// The target applies from here on, after the includes, so that no inline function of a header is
// compiled for SSE4.1 in this file (the linker could pick that copy for code that runs anywhere).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1,ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1,ssse3")
#endif

namespace blakekit::blake2::detail::sse41 {
namespace {

#define BLAKEKIT_INLINE inline __attribute__((always_inline))

struct Rows {
  __m128i a, b, c, d;
};

BLAKEKIT_INLINE __m128i add(__m128i x, __m128i y) {
  return _mm_add_epi32(x, y);
}
BLAKEKIT_INLINE __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
BLAKEKIT_INLINE __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
template <int n>
BLAKEKIT_INLINE __m128i rotr(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

// Message words x and y of the block's registers q[k] = m[4k..4k+3], in one register and at the
// lanes named: where they already are if they share a register, else by one blend (different
// lanes) or one unpack (the same lane).
template <int x, int y>
struct PairSource {
  static constexpr int kRegX = x / 4, kRegY = y / 4, kLaneInX = x % 4, kLaneInY = y % 4;
  static constexpr bool kShared = kRegX == kRegY;
  static constexpr bool kUnpack = !kShared && kLaneInX == kLaneInY;
  static constexpr int kLaneX = kUnpack ? 2 * (kLaneInX % 2) : kLaneInX;
  static constexpr int kLaneY = kUnpack ? 2 * (kLaneInX % 2) + 1 : kLaneInY;
  static BLAKEKIT_INLINE __m128i get(const __m128i (&q)[4]) {
    if constexpr (kShared) {
      return q[kRegX];
    } else if constexpr (kUnpack) {
      if constexpr (kLaneInX < 2) {
        return _mm_unpacklo_epi32(q[kRegX], q[kRegY]);
      } else {
        return _mm_unpackhi_epi32(q[kRegX], q[kRegY]);
      }
    } else {
      return _mm_blend_epi16(q[kRegX], q[kRegY], 3 << (2 * kLaneInY));
    }
  }
};

// {m[w0], m[w1], m[w2], m[w3]}: one pshufd if all four share a register, else shufps of the two
// pairs' sources.
template <int w0, int w1, int w2, int w3>
BLAKEKIT_INLINE __m128i quadOf(const __m128i (&q)[4]) {
  if constexpr (w0 / 4 == w1 / 4 && w0 / 4 == w2 / 4 && w0 / 4 == w3 / 4) {
    constexpr int kOrder = _MM_SHUFFLE(w3 % 4, w2 % 4, w1 % 4, w0 % 4);
    if constexpr (kOrder == _MM_SHUFFLE(3, 2, 1, 0)) {
      return q[w0 / 4];
    } else {
      return _mm_shuffle_epi32(q[w0 / 4], kOrder);
    }
  } else {
    using Lo = PairSource<w0, w1>;
    using Hi = PairSource<w2, w3>;
    const __m128 lo = _mm_castsi128_ps(Lo::get(q)), hi = _mm_castsi128_ps(Hi::get(q));
    return _mm_castps_si128(
        _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(Hi::kLaneY, Hi::kLaneX, Lo::kLaneY, Lo::kLaneX)));
  }
}

// Keeps the compiler from regrouping a + m + b as a + (m + b), which would put two additions
// rather than one between b and the rest of the step.
BLAKEKIT_INLINE __m128i early(__m128i x) {
  __asm__("" : "+x"(x));
  return x;
}

// The first half of G on all four columns (or diagonals): a += b + m; d = (d ^ a) >>> 16;
// c += d; b = (b ^ c) >>> 12. The message joins a first: a and m are ready before b is.
BLAKEKIT_INLINE void halfG1(Rows& v, __m128i m) {
  v.a = add(early(add(v.a, m)), v.b);
  v.d = rotr16(_mm_xor_si128(v.d, v.a));
  v.c = add(v.c, v.d);
  v.b = rotr<12>(_mm_xor_si128(v.b, v.c));
}

// The second half, rotating by 8 and 7.
BLAKEKIT_INLINE void halfG2(Rows& v, __m128i m) {
  v.a = add(early(add(v.a, m)), v.b);
  v.d = rotr8(_mm_xor_si128(v.d, v.a));
  v.c = add(v.c, v.d);
  v.b = rotr<7>(_mm_xor_si128(v.b, v.c));
}

// For the diagonal step, rows 1, 3 and 4 turn rather than rows 2-4: lane j then holds diagonal
// j - 1 (a[j-1], b[j], c[j+1], d[j+2]). Row 2 is the last one G computes, so leaving it in place
// keeps the shuffles off the dependency chain from one step to the next. The diagonal step's
// message vectors are taken in the same turned order.
BLAKEKIT_INLINE void diagonalize(Rows& v) {
  v.a = _mm_shuffle_epi32(v.a, _MM_SHUFFLE(2, 1, 0, 3));
  v.c = _mm_shuffle_epi32(v.c, _MM_SHUFFLE(0, 3, 2, 1));
  v.d = _mm_shuffle_epi32(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

BLAKEKIT_INLINE void undiagonalize(Rows& v) {
  v.a = _mm_shuffle_epi32(v.a, _MM_SHUFFLE(0, 3, 2, 1));
  v.c = _mm_shuffle_epi32(v.c, _MM_SHUFFLE(2, 1, 0, 3));
  v.d = _mm_shuffle_epi32(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

// Column step G0..G3 takes message words s[0..7], diagonal step G4..G7 s[8..15]; in each, the
// first half of G takes the even entries and the second half the odd ones. The diagonal step's
// lanes hold G7, G4, G5, G6.
template <int r>
BLAKEKIT_INLINE void round(Rows& v, const __m128i (&q)[4]) {
  constexpr const std::uint8_t(&s)[16] = kBlake2Sigma[r];
  halfG1(v, quadOf<s[0], s[2], s[4], s[6]>(q));
  halfG2(v, quadOf<s[1], s[3], s[5], s[7]>(q));
  diagonalize(v);
  halfG1(v, quadOf<s[14], s[8], s[10], s[12]>(q));
  halfG2(v, quadOf<s[15], s[9], s[11], s[13]>(q));
  undiagonalize(v);
}

template <int... r>
BLAKEKIT_INLINE void rounds(Rows& v, const __m128i (&q)[4], std::integer_sequence<int, r...>) {
  (round<r>(v, q), ...);
}

BLAKEKIT_INLINE __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

#undef BLAKEKIT_INLINE

}  // namespace

void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1) {
  const __m128i q[4] = {load(block), load(block + 16), load(block + 32), load(block + 48)};

  const __m128i h0 = load(h), h1 = load(h + 4);
  Rows v;
  v.a = h0;
  v.b = h1;
  v.c = load(kBlake2sIv);
  v.d = _mm_xor_si128(load(kBlake2sIv + 4),
                      _mm_setr_epi32(static_cast<int>(t0), static_cast<int>(t1),
                                     static_cast<int>(f0), static_cast<int>(f1)));

  rounds(v, q, std::make_integer_sequence<int, kBlake2sRounds>{});

  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_xor_si128(h0, _mm_xor_si128(v.a, v.c)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_xor_si128(h1, _mm_xor_si128(v.b, v.d)));
}

}  // namespace blakekit::blake2::detail::sse41

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
