// BLAKE2s compression with AVX-512VL: the rows of the working matrix in XMM registers as in the
// SSE4.1 kernel (blake2s_compress_sse41.cc), with the rotations by 12 and 7 done by vprord, one
// instruction instead of two shifts and an or on the dependency chain of every half of G; those
// by 16 and 8 stay byte shuffles. The message vectors come from vpermt2d, which picks any eight of
// the block's sixteen words in one instruction: two per round, with index vectors fixed at compile
// time from the message schedule.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blake2/compress.h"
#include "blake2/dispatch.h"

#if BLAKEKIT_BLAKE2_X86_KERNELS
#include <immintrin.h>

// The target applies from here on, after the includes, so that no inline function of a header is
// compiled for AVX-512 in this file (the linker could pick that copy for code that runs anywhere).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif

namespace blakekit::blake2::detail::avx512 {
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
  return _mm_ror_epi32(x, n);
}

// The block in two YMM registers: words 0-7 and 8-15.
struct Block {
  __m256i lo, hi;
};

template <int... w>
alignas(32) constexpr int kPick[8] = {w...};

// {m[w0], ..., m[w7]}.
template <int... w>
BLAKEKIT_INLINE __m256i pick(const Block& m) {
  const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPick<w...>));
  return _mm256_permutex2var_epi32(m.lo, index, m.hi);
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
BLAKEKIT_INLINE void round(Rows& v, const Block& m) {
  constexpr const std::uint8_t(&s)[16] = kBlake2Sigma[r];
  const __m256i columns = pick<s[0], s[2], s[4], s[6], s[1], s[3], s[5], s[7]>(m);
  const __m256i diagonals = pick<s[14], s[8], s[10], s[12], s[15], s[9], s[11], s[13]>(m);
  halfG1(v, _mm256_castsi256_si128(columns));
  halfG2(v, _mm256_extracti128_si256(columns, 1));
  diagonalize(v);
  halfG1(v, _mm256_castsi256_si128(diagonals));
  halfG2(v, _mm256_extracti128_si256(diagonals, 1));
  undiagonalize(v);
}

template <int... r>
BLAKEKIT_INLINE void rounds(Rows& v, const Block& m, std::integer_sequence<int, r...>) {
  (round<r>(v, m), ...);
}

BLAKEKIT_INLINE __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

#undef BLAKEKIT_INLINE

}  // namespace

void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1) {
  const Block m{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block) + 1)};

  const __m128i h0 = load(h), h1 = load(h + 4);
  Rows v;
  v.a = h0;
  v.b = h1;
  v.c = load(kBlake2sIv);
  v.d = _mm_xor_si128(load(kBlake2sIv + 4),
                      _mm_setr_epi32(static_cast<int>(t0), static_cast<int>(t1),
                                     static_cast<int>(f0), static_cast<int>(f1)));

  rounds(v, m, std::make_integer_sequence<int, kBlake2sRounds>{});

  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_xor_si128(h0, _mm_xor_si128(v.a, v.c)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_xor_si128(h1, _mm_xor_si128(v.b, v.d)));
}

}  // namespace blakekit::blake2::detail::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
