// BLAKE2bp's four leaves side by side, as in blake2bp_strides_avx2.cc (whose comments tell the
// layout), for CPUs with AVX-512VL: the same kernel on the same 256-bit registers, with vprorq for
// the rotations by 24, 16 and 63 (one instruction each, no masks), and with thirty-two registers,
// enough to keep the state and most of the message words in registers through the rounds.
//
// The standard headers come before the target pragma: inline functions they define must not be
// compiled for AVX-512 here and then picked by the linker for callers on any CPU.
#include <cstddef>
#include <cstdint>

#include "blake2/blake2.h"
#include "blake2/compress.h"
#include "blake2/lane_kernels.h"

#if BLAKEKIT_BLAKE2_LANE_KERNELS
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
#endif

namespace blakekit::blake2::detail::avx512 {
namespace {

using Vec = __m256i;

// Swapping the halves is vpshufd, which measured a little faster than vprorq by 32.
[[gnu::always_inline]] inline Vec rotr32(Vec x) {
  return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
[[gnu::always_inline]] inline Vec rotr24(Vec x) {
  return _mm256_ror_epi64(x, 24);
}
[[gnu::always_inline]] inline Vec rotr16(Vec x) {
  return _mm256_ror_epi64(x, 16);
}
[[gnu::always_inline]] inline Vec rotr63(Vec x) {
  return _mm256_ror_epi64(x, 63);
}

// An empty asm the optimizer cannot see through, leaving x in any of ymm0-31.
[[gnu::always_inline]] inline void opaque(Vec& x) {
  asm("" : "+v"(x));
}

}  // namespace

#include "blake2/blake2bp_strides_body.h"

}  // namespace blakekit::blake2::detail::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // BLAKEKIT_BLAKE2_LANE_KERNELS
