// Internal to blake2bp_strides_avx2.cc and blake2bp_strides_avx512.cc, and to be included by no
// other translation unit: the BLAKE2bp four-lane kernel both of them compile, each for its own
// instruction set. Each includes it once, inside its kernel namespace, after its target pragma
// and after defining, in an unnamed namespace, Vec, the rotations rotr32, rotr24, rotr16, rotr63
// and opaque(Vec&), the empty asm that hides a value from the optimizer. The including file has
// already included everything this uses.

namespace {

// Message word order per round; rounds 10 and 11 repeat rounds 0 and 1.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

[[gnu::always_inline]] inline Vec add(Vec a, Vec b) {
  return _mm256_add_epi64(a, b);
}
[[gnu::always_inline]] inline Vec xor_(Vec a, Vec b) {
  return _mm256_xor_si256(a, b);
}

// a + m + b, adding b last. b is the word the previous G step finished with, so the sum then waits
// for it by one addition rather than two, and that shortens the chain every G lies on. GCC
// reassociates the sum to add b first; opaque() makes a + m a value it cannot take apart.
[[gnu::always_inline]] inline Vec addMessage(Vec a, Vec b, Vec m) {
  Vec am = add(a, m);
  opaque(am);
  return add(am, b);
}

// Two 16-byte pieces, the first into the low 128-bit half.
[[gnu::always_inline]] inline Vec load2x128(const void* lo, const void* hi) {
  const Vec low = _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo)));
  return _mm256_inserti128_si256(low, _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}

// Words 2g and 2g + 1 (g < groups) of four leaves' rows into lanes: leaves 0 and 2 share one
// register and leaves 1 and 3 the other, so one 64-bit unpack per word completes the transposition
// within each 128-bit half, and lane i comes out holding leaf i.
template <std::size_t kGroups>
[[gnu::always_inline]] inline void toLanes(Vec out[2 * kGroups], const std::uint8_t* row0,
                                           const std::uint8_t* row1, const std::uint8_t* row2,
                                           const std::uint8_t* row3) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    const Vec even = load2x128(row0 + 16 * g, row2 + 16 * g);
    const Vec odd = load2x128(row1 + 16 * g, row3 + 16 * g);
    out[2 * g] = _mm256_unpacklo_epi64(even, odd);
    out[2 * g + 1] = _mm256_unpackhi_epi64(even, odd);
  }
}

// Lanes back into the four leaves' chains: the same unpacks undo themselves.
[[gnu::always_inline]] inline void fromLanes(const Vec in[8], std::uint64_t* const h[4]) {
  for (std::size_t g = 0; g < 4; ++g) {
    const Vec even = _mm256_unpacklo_epi64(in[2 * g], in[2 * g + 1]);  // leaves 0 | 2
    const Vec odd = _mm256_unpackhi_epi64(in[2 * g], in[2 * g + 1]);   // leaves 1 | 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[0] + 2 * g), _mm256_castsi256_si128(even));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[1] + 2 * g), _mm256_castsi256_si128(odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[2] + 2 * g), _mm256_extracti128_si256(even, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[3] + 2 * g), _mm256_extracti128_si256(odd, 1));
  }
}

// Macros rather than functions, as in the portable kernel: spelled out, every message index is a
// constant and the sixteen state registers are plain variables the compiler can allocate.
#define BLAKEKIT_G(r, i, a, b, c, d)                 \
  do {                                               \
    a = addMessage(a, b, m[kSigma[r][2 * (i)]]);     \
    d = rotr32(xor_(d, a));                          \
    c = add(c, d);                                   \
    b = rotr24(xor_(b, c));                          \
    a = addMessage(a, b, m[kSigma[r][2 * (i) + 1]]); \
    d = rotr16(xor_(d, a));                          \
    c = add(c, d);                                   \
    b = rotr63(xor_(b, c));                          \
  } while (false)

// Columns, then diagonals.
#define BLAKEKIT_ROUND(r)               \
  do {                                  \
    BLAKEKIT_G(r, 0, v0, v4, v8, v12);  \
    BLAKEKIT_G(r, 1, v1, v5, v9, v13);  \
    BLAKEKIT_G(r, 2, v2, v6, v10, v14); \
    BLAKEKIT_G(r, 3, v3, v7, v11, v15); \
    BLAKEKIT_G(r, 4, v0, v5, v10, v15); \
    BLAKEKIT_G(r, 5, v1, v6, v11, v12); \
    BLAKEKIT_G(r, 6, v2, v7, v8, v13);  \
    BLAKEKIT_G(r, 7, v3, v4, v9, v14);  \
  } while (false)

}  // namespace

void blake2bCompressStrides(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                            std::uint64_t t0, std::uint64_t t1) {
  if (strides.count() == 0) return;
  Vec cv[8];
  toLanes<4>(
      cv, reinterpret_cast<const std::uint8_t*>(h[0]), reinterpret_cast<const std::uint8_t*>(h[1]),
      reinterpret_cast<const std::uint8_t*>(h[2]), reinterpret_cast<const std::uint8_t*>(h[3]));

  forEachStride<kBlake2bpStrideBytes>(strides, [&](const std::uint8_t* stride) {
    // The leaves share the counter; no stride is final, so f0 = f1 = 0 leaves IV words 6 and 7.
    t0 += kBlake2bBlockBytes;
    t1 += t0 < kBlake2bBlockBytes ? 1 : 0;

    Vec m[16];
    toLanes<8>(m, stride, stride + kBlake2bBlockBytes, stride + 2 * kBlake2bBlockBytes,
               stride + 3 * kBlake2bBlockBytes);

    Vec v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
        v7 = cv[7];
    Vec v8 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[0]));
    Vec v9 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[1]));
    Vec v10 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[2]));
    Vec v11 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[3]));
    Vec v12 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[4] ^ t0));
    Vec v13 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[5] ^ t1));
    Vec v14 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[6]));
    Vec v15 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[7]));

    BLAKEKIT_ROUND(0);
    BLAKEKIT_ROUND(1);
    BLAKEKIT_ROUND(2);
    BLAKEKIT_ROUND(3);
    BLAKEKIT_ROUND(4);
    BLAKEKIT_ROUND(5);
    BLAKEKIT_ROUND(6);
    BLAKEKIT_ROUND(7);
    BLAKEKIT_ROUND(8);
    BLAKEKIT_ROUND(9);
    BLAKEKIT_ROUND(10);
    BLAKEKIT_ROUND(11);

    cv[0] = xor_(cv[0], xor_(v0, v8));
    cv[1] = xor_(cv[1], xor_(v1, v9));
    cv[2] = xor_(cv[2], xor_(v2, v10));
    cv[3] = xor_(cv[3], xor_(v3, v11));
    cv[4] = xor_(cv[4], xor_(v4, v12));
    cv[5] = xor_(cv[5], xor_(v5, v13));
    cv[6] = xor_(cv[6], xor_(v6, v14));
    cv[7] = xor_(cv[7], xor_(v7, v15));
  });

  fromLanes(cv, h);
}

void blake2bCompressLeafBlocks(std::uint64_t* const h[kBlake2bpLeaves],
                               const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves) {
  Vec cv[8];
  toLanes<4>(
      cv, reinterpret_cast<const std::uint8_t*>(h[0]), reinterpret_cast<const std::uint8_t*>(h[1]),
      reinterpret_cast<const std::uint8_t*>(h[2]), reinterpret_cast<const std::uint8_t*>(h[3]));
  Vec m[16];
  toLanes<8>(m, leaves.block[0], leaves.block[1], leaves.block[2], leaves.block[3]);
  const auto lanes = [](const std::uint64_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  };

  Vec v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
      v7 = cv[7];
  Vec v8 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[0]));
  Vec v9 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[1]));
  Vec v10 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[2]));
  Vec v11 = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[3]));
  Vec v12 = xor_(_mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[4])), lanes(leaves.t0));
  Vec v13 = xor_(_mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[5])), lanes(leaves.t1));
  Vec v14 = xor_(_mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[6])), lanes(leaves.f0));
  Vec v15 = xor_(_mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[7])), lanes(leaves.f1));

  BLAKEKIT_ROUND(0);
  BLAKEKIT_ROUND(1);
  BLAKEKIT_ROUND(2);
  BLAKEKIT_ROUND(3);
  BLAKEKIT_ROUND(4);
  BLAKEKIT_ROUND(5);
  BLAKEKIT_ROUND(6);
  BLAKEKIT_ROUND(7);
  BLAKEKIT_ROUND(8);
  BLAKEKIT_ROUND(9);
  BLAKEKIT_ROUND(10);
  BLAKEKIT_ROUND(11);

  // A lane whose leaf takes no block keeps its chain.
  const Vec take = lanes(leaves.take);
  const Vec mixed[8] = {xor_(v0, v8),  xor_(v1, v9),  xor_(v2, v10), xor_(v3, v11),
                        xor_(v4, v12), xor_(v5, v13), xor_(v6, v14), xor_(v7, v15)};
  for (std::size_t k = 0; k < 8; ++k) cv[k] = xor_(cv[k], _mm256_and_si256(mixed[k], take));
  fromLanes(cv, h);
}

#undef BLAKEKIT_ROUND
#undef BLAKEKIT_G
