// Internal to blake2sp_strides_avx2.cc and blake2sp_strides_avx512.cc, and to be included by no
// other translation unit: the BLAKE2sp eight-lane kernel both of them compile, each for its own
// instruction set. Each includes it once, inside its kernel namespace, after its target pragma
// and after defining, in an unnamed namespace, Vec, the rotations rotr16, rotr12, rotr8, rotr7
// and opaque(Vec&), the empty asm that hides a value from the optimizer. The including file has
// already included everything this uses.

namespace {

// Message word order per round.
constexpr std::uint8_t kSigma[10][16] = {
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
};

[[gnu::always_inline]] inline Vec add(Vec a, Vec b) {
  return _mm256_add_epi32(a, b);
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

// A 4 x 4 transposition of 32-bit words inside each 128-bit half. It is its own inverse.
[[gnu::always_inline]] inline void transpose4x4(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
  const Vec t0 = _mm256_unpacklo_epi32(r0, r1);
  const Vec t1 = _mm256_unpackhi_epi32(r0, r1);
  const Vec t2 = _mm256_unpacklo_epi32(r2, r3);
  const Vec t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t2);
  r1 = _mm256_unpackhi_epi64(t0, t2);
  r2 = _mm256_unpacklo_epi64(t1, t3);
  r3 = _mm256_unpackhi_epi64(t1, t3);
}

// Words 4g .. 4g + 3 (g < groups) of eight leaves' rows into lanes. Leaf i shares a register with
// leaf i + 4, one in each 128-bit half, so the transposition never crosses halves and lane i comes
// out holding leaf i.
template <std::size_t kGroups>
[[gnu::always_inline]] inline void toLanes(Vec out[4 * kGroups], const std::uint8_t* const row[8]) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    Vec r0 = load2x128(row[0] + 16 * g, row[4] + 16 * g);
    Vec r1 = load2x128(row[1] + 16 * g, row[5] + 16 * g);
    Vec r2 = load2x128(row[2] + 16 * g, row[6] + 16 * g);
    Vec r3 = load2x128(row[3] + 16 * g, row[7] + 16 * g);
    transpose4x4(r0, r1, r2, r3);
    out[4 * g] = r0;
    out[4 * g + 1] = r1;
    out[4 * g + 2] = r2;
    out[4 * g + 3] = r3;
  }
}

// Lanes back into the eight leaves' chains, by the same transposition.
[[gnu::always_inline]] inline void fromLanes(const Vec in[8], std::uint32_t* const h[8]) {
  for (std::size_t g = 0; g < 2; ++g) {
    Vec r[4] = {in[4 * g], in[4 * g + 1], in[4 * g + 2], in[4 * g + 3]};
    transpose4x4(r[0], r[1], r[2], r[3]);
    for (std::size_t i = 0; i < 4; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h[i] + 4 * g), _mm256_castsi256_si128(r[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(h[i + 4] + 4 * g),
                       _mm256_extracti128_si256(r[i], 1));
    }
  }
}

// Macros rather than functions, as in the portable kernel: spelled out, every message index is a
// constant and the sixteen state registers are plain variables the compiler can allocate.
#define BLAKEKIT_G(r, i, a, b, c, d)                 \
  do {                                               \
    a = addMessage(a, b, m[kSigma[r][2 * (i)]]);     \
    d = rotr16(xor_(d, a));                          \
    c = add(c, d);                                   \
    b = rotr12(xor_(b, c));                          \
    a = addMessage(a, b, m[kSigma[r][2 * (i) + 1]]); \
    d = rotr8(xor_(d, a));                           \
    c = add(c, d);                                   \
    b = rotr7(xor_(b, c));                           \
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

void blake2sCompressStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                            std::uint32_t t0, std::uint32_t t1) {
  if (strides.count() == 0) return;
  const std::uint8_t* chains[8];
  for (std::size_t i = 0; i < 8; ++i) chains[i] = reinterpret_cast<const std::uint8_t*>(h[i]);
  Vec cv[8];
  toLanes<2>(cv, chains);

  forEachStride<kBlake2spStrideBytes>(strides, [&](const std::uint8_t* stride) {
    // The leaves share the counter; no stride is final, so f0 = f1 = 0 leaves IV words 6 and 7.
    t0 += kBlake2sBlockBytes;
    t1 += t0 < kBlake2sBlockBytes ? 1 : 0;

    const std::uint8_t* const blocks[8] = {
        stride,
        stride + kBlake2sBlockBytes,
        stride + 2 * kBlake2sBlockBytes,
        stride + 3 * kBlake2sBlockBytes,
        stride + 4 * kBlake2sBlockBytes,
        stride + 5 * kBlake2sBlockBytes,
        stride + 6 * kBlake2sBlockBytes,
        stride + 7 * kBlake2sBlockBytes,
    };
    Vec m[16];
    toLanes<4>(m, blocks);

    Vec v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
        v7 = cv[7];
    Vec v8 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[0]));
    Vec v9 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[1]));
    Vec v10 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[2]));
    Vec v11 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[3]));
    Vec v12 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[4] ^ t0));
    Vec v13 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[5] ^ t1));
    Vec v14 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[6]));
    Vec v15 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[7]));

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

void blake2sCompressLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                               const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves) {
  Vec cv[8];
  const std::uint8_t* chains[8];
  for (std::size_t i = 0; i < 8; ++i) chains[i] = reinterpret_cast<const std::uint8_t*>(h[i]);
  toLanes<2>(cv, chains);
  Vec m[16];
  toLanes<4>(m, leaves.block);
  const auto lanes = [](const std::uint32_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  };

  Vec v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
      v7 = cv[7];
  Vec v8 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[0]));
  Vec v9 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[1]));
  Vec v10 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[2]));
  Vec v11 = _mm256_set1_epi32(static_cast<int>(kBlake2sIv[3]));
  Vec v12 = xor_(_mm256_set1_epi32(static_cast<int>(kBlake2sIv[4])), lanes(leaves.t0));
  Vec v13 = xor_(_mm256_set1_epi32(static_cast<int>(kBlake2sIv[5])), lanes(leaves.t1));
  Vec v14 = xor_(_mm256_set1_epi32(static_cast<int>(kBlake2sIv[6])), lanes(leaves.f0));
  Vec v15 = xor_(_mm256_set1_epi32(static_cast<int>(kBlake2sIv[7])), lanes(leaves.f1));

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

  // A lane whose leaf takes no block keeps its chain.
  const Vec take = lanes(leaves.take);
  const Vec mixed[8] = {xor_(v0, v8),  xor_(v1, v9),  xor_(v2, v10), xor_(v3, v11),
                        xor_(v4, v12), xor_(v5, v13), xor_(v6, v14), xor_(v7, v15)};
  for (std::size_t k = 0; k < 8; ++k) cv[k] = xor_(cv[k], _mm256_and_si256(mixed[k], take));
  fromLanes(cv, h);
}

#undef BLAKEKIT_ROUND
#undef BLAKEKIT_G
