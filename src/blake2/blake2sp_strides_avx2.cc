// BLAKE2sp's eight leaves side by side in AVX2: leaf i lives in 32-bit lane i of every register, so
// each vector instruction takes the same step of all eight compressions. In this layout word j of
// the working state is simply register j: columns and diagonals are different choices of
// registers, and the message schedule is a choice of which transposed message register feeds each
// G, so the rounds need no shuffling at all. What data movement is left is the transposition of
// each stride's eight blocks into lanes, and of the chains in and out once per call, which lets
// them stay in lane layout however many strides one call takes.
//
// The standard headers come before the target pragma: inline functions they define must not be
// compiled for AVX2 here and then picked by the linker for callers on any CPU.
#include <cstddef>
#include <cstdint>

#include "blake2/blake2.h"
#include "blake2/compress.h"
#include "blake2/lane_kernels.h"

#if BLAKEKIT_BLAKE2_LANE_KERNELS
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace blakekit::blake2::detail::avx2 {
namespace {

using Vec = __m256i;

// Rotations by whole bytes are byte shuffles inside each word; the others take two shifts.
//
// The shuffles' masks are memory operands of vpshufb. The sixteen state words already need all
// sixteen registers; masks kept in two of them made GCC spill state words inside the rounds, some
// to be reloaded at once, and cost a tenth of the speed. GCC hoists a plain load of a constant mask
// out of the loop into a register whatever its register pressure, so the shuffle is inline
// assembly.
alignas(32) constexpr std::uint8_t kRotr16[32] = {
    2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
    2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) constexpr std::uint8_t kRotr8[32] = {
    1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,  //
    1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

[[gnu::always_inline]] inline Vec shuffleBytes(Vec x, const std::uint8_t (&mask)[32]) {
  Vec r;
  asm("vpshufb {%[mask], %[x], %[r]|%[r], %[x], %[mask]}"
      : [r] "=x"(r)
      : [x] "x"(x), [mask] "m"(*reinterpret_cast<const Vec*>(mask)));
  return r;
}

[[gnu::always_inline]] inline Vec rotr16(Vec x) {
  return shuffleBytes(x, kRotr16);
}
[[gnu::always_inline]] inline Vec rotr8(Vec x) {
  return shuffleBytes(x, kRotr8);
}
[[gnu::always_inline]] inline Vec rotr12(Vec x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
[[gnu::always_inline]] inline Vec rotr7(Vec x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// An empty asm the optimizer cannot see through, leaving x in any of ymm0-15.
[[gnu::always_inline]] inline void opaque(Vec& x) {
  asm("" : "+x"(x));
}

}  // namespace

#include "blake2/blake2sp_strides_body.h"

}  // namespace blakekit::blake2::detail::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // BLAKEKIT_BLAKE2_LANE_KERNELS
