// Internal to src/blake2: the kernels beside the portable ones and the one place that picks among
// them at run time. compress.h's traits call through kernels(), so the state code is the same
// whichever kernel runs.
//
// Each operation (one BLAKE2b block, one BLAKE2s block, BLAKE2bp strides, BLAKE2sp strides) gets
// the best kernel of the highest level the processor and OS support (cpu_features.h). Levels are
// cumulative: a machine with AVX-512VL has AVX2 and SSE4.1 too. A level without a kernel of its
// own for an operation uses the best one below it, down to the portable code, which always builds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "blake2/blake2.h"
#include "blake2/lane_kernels.h"
#include "blake2/stride_runs.h"

namespace blakekit::blake2::detail {

enum class KernelLevel : std::uint8_t { kPortable, kSse41, kAvx2, kAvx512 };

// The single-block kernels of each instruction set, with the portable signatures (compress.h).
// They exist only where BLAKEKIT_BLAKE2_X86_KERNELS is 1 (their sources compile to nothing
// elsewhere), and may run only where cpuFeatures() reports their level. BLAKE2s has no AVX2 kernel
// of its own: its rows fit XMM registers, and neither a VEX build of the SSE4.1 kernel nor message
// vectors permuted with vpermd measured any faster. The tree modes' lane kernels are declared in
// lane_kernels.h.
#if defined(__x86_64__) && defined(__GNUC__)
#define BLAKEKIT_BLAKE2_X86_KERNELS 1
#else
#define BLAKEKIT_BLAKE2_X86_KERNELS 0
#endif

#if BLAKEKIT_BLAKE2_X86_KERNELS
namespace sse41 {
void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1);
}  // namespace sse41

namespace avx2 {
void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
}  // namespace avx2

namespace avx512 {
void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1);
}  // namespace avx512
#endif

using Blake2bCompressFn = void (*)(std::uint64_t h[8], const std::uint8_t* block, std::uint64_t t0,
                                   std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
using Blake2sCompressFn = void (*)(std::uint32_t h[8], const std::uint8_t* block, std::uint32_t t0,
                                   std::uint32_t t1, std::uint32_t f0, std::uint32_t f1);
using Blake2bStridesFn = void (*)(std::uint64_t* const h[kBlake2bpLeaves],
                                  const StrideRuns& strides, std::uint64_t t0, std::uint64_t t1);
using Blake2sStridesFn = void (*)(std::uint32_t* const h[kBlake2spLeaves],
                                  const StrideRuns& strides, std::uint32_t t0, std::uint32_t t1);
using Blake2bLeafBlocksFn = void (*)(std::uint64_t* const h[kBlake2bpLeaves],
                                     const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves);
using Blake2sLeafBlocksFn = void (*)(std::uint32_t* const h[kBlake2spLeaves],
                                     const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves);

// One level's choice for every operation.
struct Kernels {
  KernelLevel level;
  Blake2bCompressFn blake2b;
  Blake2sCompressFn blake2s;
  Blake2bStridesFn blake2bStrides;
  Blake2sStridesFn blake2sStrides;
  Blake2bLeafBlocksFn blake2bLeafBlocks;
  Blake2sLeafBlocksFn blake2sLeafBlocks;
};

// The highest level that both this machine and this build support: the default choice.
KernelLevel supportedKernelLevel();

// Test hook: from now on use the kernels of `level`, or of the highest supported level below it,
// and return the level actually in effect; kAvx512 restores the default choice. Native tests call
// it, between hashes and from one thread, so that one machine runs every path; nothing else does.
KernelLevel forceKernelLevel(KernelLevel level);

namespace dispatch_internal {
// The table in use. It starts as a table of resolvers that, on the first call of any operation,
// store the table chosen for this machine and forward to it; from then on a call costs one load
// and an indirect call. Every thread stores the same pointer, so the race is harmless.
extern std::atomic<const Kernels*> g_active;
}  // namespace dispatch_internal

inline const Kernels& kernels() {
  return *dispatch_internal::g_active.load(std::memory_order_relaxed);
}

}  // namespace blakekit::blake2::detail
