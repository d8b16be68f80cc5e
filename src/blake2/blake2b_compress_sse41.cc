// BLAKE2b compression with SSE4.1: each row of the 4x4 working matrix is a pair of XMM registers
// (two 64-bit words each), so one G step runs two columns per instruction, and the diagonal step
// becomes a column step after turning rows by palignr. Rotations by 32, 24 and 16 are byte
// shuffles (pshufd, pshufb), by 63 a shift, an add and an xor. Each round's message vectors are
// taken from the block's eight word pairs by one unpack, blend, palignr or pshufd each, chosen at
// compile time from the message schedule, so nothing is gathered or reloaded.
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

// Row r of the working matrix: words 4r..4r+3 as {lo, hi}.
struct Rows {
  __m128i a0, a1, b0, b1, c0, c1, d0, d1;
};

BLAKEKIT_INLINE __m128i add(__m128i x, __m128i y) {
  return _mm_add_epi64(x, y);
}
BLAKEKIT_INLINE __m128i rotr32(__m128i x) {
  return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
BLAKEKIT_INLINE __m128i rotr24(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10));
}
BLAKEKIT_INLINE __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9));
}
BLAKEKIT_INLINE __m128i rotr63(__m128i x) {
  return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x));
}

// {m[i], m[j]} from the pairs p[k] = {m[2k], m[2k + 1]}: one instruction whatever i and j are.
template <int i, int j>
BLAKEKIT_INLINE __m128i pairOf(const __m128i (&p)[8]) {
  static_assert(i != j);
  constexpr int x = i / 2, y = j / 2;
  if constexpr (x == y) {
    if constexpr (i % 2 == 0) {
      return p[x];
    } else {
      return _mm_shuffle_epi32(p[x], _MM_SHUFFLE(1, 0, 3, 2));
    }
  } else if constexpr (i % 2 == 0 && j % 2 == 0) {
    return _mm_unpacklo_epi64(p[x], p[y]);
  } else if constexpr (i % 2 == 1 && j % 2 == 1) {
    return _mm_unpackhi_epi64(p[x], p[y]);
  } else if constexpr (i % 2 == 0) {
    return _mm_blend_epi16(p[x], p[y], 0xF0);
  } else {
    return _mm_alignr_epi8(p[y], p[x], 8);
  }
}

// Keeps the compiler from regrouping a + m + b as a + (m + b), which would put two additions
// rather than one between b and the rest of the step.
BLAKEKIT_INLINE __m128i early(__m128i x) {
  __asm__("" : "+x"(x));
  return x;
}

// The first half of G on all four columns (or diagonals): a += b + m; d = (d ^ a) >>> 32;
// c += d; b = (b ^ c) >>> 24. The message joins a first: a and m are ready before b is.
BLAKEKIT_INLINE void halfG1(Rows& v, __m128i m0, __m128i m1) {
  v.a0 = add(early(add(v.a0, m0)), v.b0);
  v.a1 = add(early(add(v.a1, m1)), v.b1);
  v.d0 = rotr32(_mm_xor_si128(v.d0, v.a0));
  v.d1 = rotr32(_mm_xor_si128(v.d1, v.a1));
  v.c0 = add(v.c0, v.d0);
  v.c1 = add(v.c1, v.d1);
  v.b0 = rotr24(_mm_xor_si128(v.b0, v.c0));
  v.b1 = rotr24(_mm_xor_si128(v.b1, v.c1));
}

// The second half, rotating by 16 and 63.
BLAKEKIT_INLINE void halfG2(Rows& v, __m128i m0, __m128i m1) {
  v.a0 = add(early(add(v.a0, m0)), v.b0);
  v.a1 = add(early(add(v.a1, m1)), v.b1);
  v.d0 = rotr16(_mm_xor_si128(v.d0, v.a0));
  v.d1 = rotr16(_mm_xor_si128(v.d1, v.a1));
  v.c0 = add(v.c0, v.d0);
  v.c1 = add(v.c1, v.d1);
  v.b0 = rotr63(_mm_xor_si128(v.b0, v.c0));
  v.b1 = rotr63(_mm_xor_si128(v.b1, v.c1));
}

// For the diagonal step, rows 1, 3 and 4 turn rather than rows 2-4: lane j then holds diagonal
// j - 1 (a[j-1], b[j], c[j+1], d[j+2]). Row 2 is the last one G computes, so leaving it in place
// keeps the shuffles off the dependency chain from one step to the next. The diagonal step's
// message vectors are taken in the same turned order.
BLAKEKIT_INLINE void diagonalize(Rows& v) {
  const __m128i a0 = _mm_alignr_epi8(v.a0, v.a1, 8), a1 = _mm_alignr_epi8(v.a1, v.a0, 8);
  const __m128i c0 = _mm_alignr_epi8(v.c1, v.c0, 8), c1 = _mm_alignr_epi8(v.c0, v.c1, 8);
  const __m128i d0 = v.d1;
  v.a0 = a0;
  v.a1 = a1;
  v.c0 = c0;
  v.c1 = c1;
  v.d1 = v.d0;
  v.d0 = d0;
}

BLAKEKIT_INLINE void undiagonalize(Rows& v) {
  const __m128i a0 = _mm_alignr_epi8(v.a1, v.a0, 8), a1 = _mm_alignr_epi8(v.a0, v.a1, 8);
  const __m128i c0 = _mm_alignr_epi8(v.c0, v.c1, 8), c1 = _mm_alignr_epi8(v.c1, v.c0, 8);
  const __m128i d0 = v.d1;
  v.a0 = a0;
  v.a1 = a1;
  v.c0 = c0;
  v.c1 = c1;
  v.d1 = v.d0;
  v.d0 = d0;
}

// Column step G0..G3 takes message words s[0..7], diagonal step G4..G7 s[8..15]; in each, the
// first half of G takes the even entries and the second half the odd ones. The diagonal step's
// lanes hold G7, G4, G5, G6.
template <int r>
BLAKEKIT_INLINE void round(Rows& v, const __m128i (&p)[8]) {
  constexpr const std::uint8_t(&s)[16] = kBlake2Sigma[r];
  halfG1(v, pairOf<s[0], s[2]>(p), pairOf<s[4], s[6]>(p));
  halfG2(v, pairOf<s[1], s[3]>(p), pairOf<s[5], s[7]>(p));
  diagonalize(v);
  halfG1(v, pairOf<s[14], s[8]>(p), pairOf<s[10], s[12]>(p));
  halfG2(v, pairOf<s[15], s[9]>(p), pairOf<s[11], s[13]>(p));
  undiagonalize(v);
}

template <int... r>
BLAKEKIT_INLINE void rounds(Rows& v, const __m128i (&p)[8], std::integer_sequence<int, r...>) {
  (round<r>(v, p), ...);
}

BLAKEKIT_INLINE __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
BLAKEKIT_INLINE __m128i words(std::uint64_t lo, std::uint64_t hi) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

#undef BLAKEKIT_INLINE

}  // namespace

void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1) {
  __m128i p[8];
  for (int k = 0; k < 8; ++k) p[k] = load(block + 16 * k);

  Rows v;
  v.a0 = load(h);
  v.a1 = load(h + 2);
  v.b0 = load(h + 4);
  v.b1 = load(h + 6);
  v.c0 = load(kBlake2bIv);
  v.c1 = load(kBlake2bIv + 2);
  v.d0 = _mm_xor_si128(load(kBlake2bIv + 4), words(t0, t1));
  v.d1 = _mm_xor_si128(load(kBlake2bIv + 6), words(f0, f1));

  rounds(v, p, std::make_integer_sequence<int, kBlake2bRounds>{});

  _mm_storeu_si128(reinterpret_cast<__m128i*>(h),
                   _mm_xor_si128(load(h), _mm_xor_si128(v.a0, v.c0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 2),
                   _mm_xor_si128(load(h + 2), _mm_xor_si128(v.a1, v.c1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4),
                   _mm_xor_si128(load(h + 4), _mm_xor_si128(v.b0, v.d0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 6),
                   _mm_xor_si128(load(h + 6), _mm_xor_si128(v.b1, v.d1)));
}

}  // namespace blakekit::blake2::detail::sse41

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
