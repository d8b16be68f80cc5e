// Internal to blake2b_compress_avx2.cc and blake2b_compress_avx512.cc, and to be included by no
// other translation unit: the BLAKE2b one-block compression both of them compile, each for its
// own instruction set. Each includes it once, inside its kernel namespace, after its target
// pragma and after defining rotr63 in an unnamed namespace; the including file has already
// included everything this uses.

namespace {

#define BLAKEKIT_INLINE inline __attribute__((always_inline))

struct Rows {
  __m256i a, b, c, d;
};

BLAKEKIT_INLINE __m256i add(__m256i x, __m256i y) {
  return _mm256_add_epi64(x, y);
}
BLAKEKIT_INLINE __m256i rotr32(__m256i x) {
  return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
BLAKEKIT_INLINE __m256i rotr24(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1,
                          2, 11, 12, 13, 14, 15, 8, 9, 10));
}
BLAKEKIT_INLINE __m256i rotr16(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0,
                          1, 10, 11, 12, 13, 14, 15, 8, 9));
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
    return _mm_blend_epi32(p[x], p[y], 0xC);
  } else {
    return _mm_alignr_epi8(p[y], p[x], 8);
  }
}

// {m[i], m[j], m[k], m[l]}.
template <int i, int j, int k, int l>
BLAKEKIT_INLINE __m256i quadOf(const __m128i (&p)[8]) {
  const __m128i lo = pairOf<i, j>(p), hi = pairOf<k, l>(p);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Keeps the compiler from regrouping a + m + b as a + (m + b), which would put two additions
// rather than one between b and the rest of the step.
BLAKEKIT_INLINE __m256i early(__m256i x) {
  __asm__("" : "+x"(x));
  return x;
}

// The first half of G on all four columns (or diagonals): a += b + m; d = (d ^ a) >>> 32;
// c += d; b = (b ^ c) >>> 24. The message joins a first: a and m are ready before b is.
BLAKEKIT_INLINE void halfG1(Rows& v, __m256i m) {
  v.a = add(early(add(v.a, m)), v.b);
  v.d = rotr32(_mm256_xor_si256(v.d, v.a));
  v.c = add(v.c, v.d);
  v.b = rotr24(_mm256_xor_si256(v.b, v.c));
}

// The second half, rotating by 16 and 63.
BLAKEKIT_INLINE void halfG2(Rows& v, __m256i m) {
  v.a = add(early(add(v.a, m)), v.b);
  v.d = rotr16(_mm256_xor_si256(v.d, v.a));
  v.c = add(v.c, v.d);
  v.b = rotr63(_mm256_xor_si256(v.b, v.c));
}

// For the diagonal step, rows 1, 3 and 4 turn rather than rows 2-4: lane j then holds diagonal
// j - 1 (a[j-1], b[j], c[j+1], d[j+2]). Row 2 is the last one G computes, so leaving it in place
// keeps the lane-crossing permutes (several cycles each) off the dependency chain from one step to
// the next. The diagonal step's message vectors are taken in the same turned order.
BLAKEKIT_INLINE void diagonalize(Rows& v) {
  v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(2, 1, 0, 3));
  v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(0, 3, 2, 1));
  v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

BLAKEKIT_INLINE void undiagonalize(Rows& v) {
  v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(0, 3, 2, 1));
  v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(2, 1, 0, 3));
  v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

// Column step G0..G3 takes message words s[0..7], diagonal step G4..G7 s[8..15]; in each, the
// first half of G takes the even entries and the second half the odd ones. The diagonal step's
// lanes hold G7, G4, G5, G6.
template <int r>
BLAKEKIT_INLINE void round(Rows& v, const __m128i (&p)[8]) {
  constexpr const std::uint8_t(&s)[16] = kBlake2Sigma[r];
  halfG1(v, quadOf<s[0], s[2], s[4], s[6]>(p));
  halfG2(v, quadOf<s[1], s[3], s[5], s[7]>(p));
  diagonalize(v);
  halfG1(v, quadOf<s[14], s[8], s[10], s[12]>(p));
  halfG2(v, quadOf<s[15], s[9], s[11], s[13]>(p));
  undiagonalize(v);
}

template <int... r>
BLAKEKIT_INLINE void rounds(Rows& v, const __m128i (&p)[8], std::integer_sequence<int, r...>) {
  (round<r>(v, p), ...);
}

BLAKEKIT_INLINE __m256i load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

#undef BLAKEKIT_INLINE

}  // namespace

void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1) {
  __m128i p[8];
  for (int k = 0; k < 8; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + k);

  const __m256i h0 = load(h), h1 = load(h + 4);
  Rows v;
  v.a = h0;
  v.b = h1;
  v.c = load(kBlake2bIv);
  v.d = _mm256_xor_si256(load(kBlake2bIv + 4),
                         _mm256_set_epi64x(static_cast<long long>(f1), static_cast<long long>(f0),
                                           static_cast<long long>(t1), static_cast<long long>(t0)));

  rounds(v, p, std::make_integer_sequence<int, kBlake2bRounds>{});

  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h),
                      _mm256_xor_si256(h0, _mm256_xor_si256(v.a, v.c)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 4),
                      _mm256_xor_si256(h1, _mm256_xor_si256(v.b, v.d)));
}
