// BLAKE2b compression with AVX2: each row of the 4x4 working matrix is one YMM register, so one G
// step runs all four columns (or diagonals) per instruction, and vpermq turns the rows between the
// column and the diagonal step. Rotations by 32, 24 and 16 are byte shuffles (vpshufd, vpshufb),
// by 63 a shift, an add and an xor. Each message vector is two word pairs, each taken from the
// block's eight pairs by one unpack, blend, palignr or pshufd chosen at compile time from the
// message schedule, then joined by vinserti128.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blake2/compress.h"
#include "blake2/dispatch.h"

#if BLAKEKIT_BLAKE2_X86_KERNELS
#include <immintrin.h>

// The target applies from here on, after the includes, so that no inline function of a header is
// compiled for AVX2 in this file (the linker could pick that copy for code that runs anywhere).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace blakekit::blake2::detail::avx2 {
namespace {

inline __attribute__((always_inline)) __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

}  // namespace

#include "blake2/blake2b_compress_body.h"

}  // namespace blakekit::blake2::detail::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
