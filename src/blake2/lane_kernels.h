// Internal to src/blake2: the tree modes' lane-interleaved stride kernels. Each has the signature
// and the counter convention of the portable stride entry points in compress.h, and may be called
// only on a CPU that has the instruction set its namespace names (avx2: AVX2; avx512: AVX-512F and
// AVX-512VL); choosing one at run time is the dispatch's business, not theirs.
//
// They exist only where BLAKEKIT_BLAKE2_LANE_KERNELS is 1 (x86-64 with a GCC-compatible compiler);
// elsewhere their sources compile to nothing and nothing may refer to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blake2/blake2.h"
#include "blake2/stride_runs.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define BLAKEKIT_BLAKE2_LANE_KERNELS 1
#else
#define BLAKEKIT_BLAKE2_LANE_KERNELS 0
#endif

#if BLAKEKIT_BLAKE2_LANE_KERNELS
namespace blakekit::blake2::detail {

// BLAKE2bp's four leaves in the four 64-bit lanes, BLAKE2sp's eight in the eight 32-bit lanes of
// 256-bit registers.
namespace avx2 {
void blake2bCompressStrides(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                            std::uint64_t t0, std::uint64_t t1);
void blake2sCompressStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                            std::uint32_t t0, std::uint32_t t1);
void blake2bCompressLeafBlocks(std::uint64_t* const h[kBlake2bpLeaves],
                               const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves);
void blake2sCompressLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                               const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves);
}  // namespace avx2

// The same with AVX-512VL's rotations and thirty-two registers.
namespace avx512 {
void blake2bCompressStrides(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                            std::uint64_t t0, std::uint64_t t1);
void blake2sCompressStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                            std::uint32_t t0, std::uint32_t t1);
void blake2bCompressLeafBlocks(std::uint64_t* const h[kBlake2bpLeaves],
                               const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves);
void blake2sCompressLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                               const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves);
}  // namespace avx512

}  // namespace blakekit::blake2::detail
#endif
