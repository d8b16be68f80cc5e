// Portable BLAKE2s compression: the ten rounds written out, with every message-schedule index a
// compile-time constant, so the compiler keeps the 16 working words in registers and no table is
// read at run time.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "blake2/compress.h"

namespace blakekit::blake2::detail::portable {
namespace {

// Message word order per round (BLAKE2b uses the same rows and then two more).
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

// Macros rather than inline functions: a compiler may decline to inline a dozen large round
// functions, and then the working words live in memory. Spelled out, every index below is a
// constant and the 16 words stay in registers.
#define BLAKEKIT_G(r, i, a, b, c, d)       \
  do {                                     \
    a = a + b + m[kSigma[r][2 * (i)]];     \
    d = std::rotr(d ^ a, 16);              \
    c = c + d;                             \
    b = std::rotr(b ^ c, 12);              \
    a = a + b + m[kSigma[r][2 * (i) + 1]]; \
    d = std::rotr(d ^ a, 8);               \
    c = c + d;                             \
    b = std::rotr(b ^ c, 7);               \
  } while (false)

// Columns, then diagonals.
#define BLAKEKIT_ROUND(r)                       \
  do {                                          \
    BLAKEKIT_G(r, 0, v[0], v[4], v[8], v[12]);  \
    BLAKEKIT_G(r, 1, v[1], v[5], v[9], v[13]);  \
    BLAKEKIT_G(r, 2, v[2], v[6], v[10], v[14]); \
    BLAKEKIT_G(r, 3, v[3], v[7], v[11], v[15]); \
    BLAKEKIT_G(r, 4, v[0], v[5], v[10], v[15]); \
    BLAKEKIT_G(r, 5, v[1], v[6], v[11], v[12]); \
    BLAKEKIT_G(r, 6, v[2], v[7], v[8], v[13]);  \
    BLAKEKIT_G(r, 7, v[3], v[4], v[9], v[14]);  \
  } while (false)

}  // namespace

void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1) {
  std::uint32_t m[16];
  for (std::size_t i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);

  std::uint32_t v[16] = {
      h[0],
      h[1],
      h[2],
      h[3],
      h[4],
      h[5],
      h[6],
      h[7],
      kBlake2sIv[0],
      kBlake2sIv[1],
      kBlake2sIv[2],
      kBlake2sIv[3],
      kBlake2sIv[4] ^ t0,
      kBlake2sIv[5] ^ t1,
      kBlake2sIv[6] ^ f0,
      kBlake2sIv[7] ^ f1,
  };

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

  for (std::size_t i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

#undef BLAKEKIT_ROUND
#undef BLAKEKIT_G

void blake2sCompressStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                            std::uint32_t t0, std::uint32_t t1) {
  compressStridesInTurn<std::uint32_t, kBlake2spLeaves, kBlake2sBlockBytes, blake2sCompress>(
      h, strides, t0, t1);
}

void blake2sCompressLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                               const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves) {
  compressLeafBlocksInTurn<std::uint32_t, kBlake2spLeaves, blake2sCompress>(h, leaves);
}

}  // namespace blakekit::blake2::detail::portable
