// BLAKE2b compression with AVX2 and AVX-512VL: the AVX2 kernel (blake2b_compress_body.h, shared
// with blake2b_compress_avx2.cc), each row of the working matrix in one YMM register, with the
// rotation by 63 done by vprorq. That one otherwise takes an add, a shift and an xor on the
// dependency chain of every second half of G; the rotations by 32, 24 and 16 stay byte shuffles,
// one instruction either way. Only YMM and XMM registers are used: the message vectors are built
// as in the AVX2 kernel, which measured faster than permuting the whole block in ZMM registers
// with vpermt2q.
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

inline __attribute__((always_inline)) __m256i rotr63(__m256i x) {
  return _mm256_ror_epi64(x, 63);
}

}  // namespace

#include "blake2/blake2b_compress_body.h"

}  // namespace blakekit::blake2::detail::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
