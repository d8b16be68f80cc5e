// The run-time choice of kernels: one constant table per level, each naming for every operation
// the kernel to use among those the level can run, and the switch between them.
//
// The single-block kernels are bound by the latency of G's dependency chain, not by throughput. On
// the AVX-512 machine they were measured on (Zen 4), AVX2 BLAKE2b beats SSE4.1 by about 12%, and
// the AVX-512VL kernels run level with the AVX2 (BLAKE2b) and SSE4.1 (BLAKE2s) ones, rotates and
// byte shuffles taking two cycles alike there. The AVX-512 table still takes them: they issue fewer
// instructions, and where vprorq/vprord take one cycle (as on Intel's AVX-512 cores) they shorten
// the chain. The lane kernels (lane_kernels.h) take the strides at the AVX2 and AVX-512 levels.
// Where a level has no stride kernel, its strides go leaf after leaf through the level's block
// kernel, which still beats the portable code on every block.
#include "blake2/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "blake2/compress.h"
#include "blake2/cpu_features.h"
#include "blake2/lane_kernels.h"

namespace blakekit::blake2::detail {
namespace {

template <Blake2bCompressFn kCompress>
void blake2bStridesInTurn(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                          std::uint64_t t0, std::uint64_t t1) {
  portable::compressStridesInTurn<std::uint64_t, kBlake2bpLeaves, kBlake2bBlockBytes, kCompress>(
      h, strides, t0, t1);
}

template <Blake2bCompressFn kCompress>
void blake2bLeafBlocksInTurn(std::uint64_t* const h[kBlake2bpLeaves],
                             const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves) {
  portable::compressLeafBlocksInTurn<std::uint64_t, kBlake2bpLeaves, kCompress>(h, leaves);
}

template <Blake2sCompressFn kCompress>
void blake2sLeafBlocksInTurn(std::uint32_t* const h[kBlake2spLeaves],
                             const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves) {
  portable::compressLeafBlocksInTurn<std::uint32_t, kBlake2spLeaves, kCompress>(h, leaves);
}

template <Blake2sCompressFn kCompress>
void blake2sStridesInTurn(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                          std::uint32_t t0, std::uint32_t t1) {
  portable::compressStridesInTurn<std::uint32_t, kBlake2spLeaves, kBlake2sBlockBytes, kCompress>(
      h, strides, t0, t1);
}

constexpr Kernels kPortable{KernelLevel::kPortable,
                            portable::blake2bCompress,
                            portable::blake2sCompress,
                            portable::blake2bCompressStrides,
                            portable::blake2sCompressStrides,
                            portable::blake2bCompressLeafBlocks,
                            portable::blake2sCompressLeafBlocks};

#if BLAKEKIT_BLAKE2_X86_KERNELS
static_assert(BLAKEKIT_BLAKE2_LANE_KERNELS, "the lane kernels build wherever the block kernels do");
constexpr Kernels kSse41{KernelLevel::kSse41,
                         sse41::blake2bCompress,
                         sse41::blake2sCompress,
                         blake2bStridesInTurn<sse41::blake2bCompress>,
                         blake2sStridesInTurn<sse41::blake2sCompress>,
                         blake2bLeafBlocksInTurn<sse41::blake2bCompress>,
                         blake2sLeafBlocksInTurn<sse41::blake2sCompress>};
constexpr Kernels kAvx2{KernelLevel::kAvx2,
                        avx2::blake2bCompress,
                        sse41::blake2sCompress,
                        avx2::blake2bCompressStrides,
                        avx2::blake2sCompressStrides,
                        avx2::blake2bCompressLeafBlocks,
                        avx2::blake2sCompressLeafBlocks};
constexpr Kernels kAvx512{KernelLevel::kAvx512,
                          avx512::blake2bCompress,
                          avx512::blake2sCompress,
                          avx512::blake2bCompressStrides,
                          avx512::blake2sCompressStrides,
                          avx512::blake2bCompressLeafBlocks,
                          avx512::blake2sCompressLeafBlocks};
constexpr const Kernels* kByLevel[] = {&kPortable, &kSse41, &kAvx2, &kAvx512};
#else
constexpr const Kernels* kByLevel[] = {&kPortable};
#endif

KernelLevel detectLevel() {
  const CpuFeatures& cpu = cpuFeatures();
  if (cpu.avx512vl) return KernelLevel::kAvx512;
  if (cpu.avx2) return KernelLevel::kAvx2;
  if (cpu.sse41) return KernelLevel::kSse41;
  return KernelLevel::kPortable;
}

// Levels this build has no kernels for count as unsupported.
KernelLevel supportedLevel() {
  static const KernelLevel level =
      std::min(detectLevel(), static_cast<KernelLevel>(std::size(kByLevel) - 1));
  return level;
}

const Kernels& tableFor(KernelLevel level) {
  return *kByLevel[static_cast<std::size_t>(std::min(level, supportedLevel()))];
}

const Kernels& resolve() {
  const Kernels& chosen = tableFor(KernelLevel::kAvx512);
  dispatch_internal::g_active.store(&chosen, std::memory_order_relaxed);
  return chosen;
}

void resolveBlake2b(std::uint64_t h[8], const std::uint8_t* block, std::uint64_t t0,
                    std::uint64_t t1, std::uint64_t f0, std::uint64_t f1) {
  resolve().blake2b(h, block, t0, t1, f0, f1);
}
void resolveBlake2s(std::uint32_t h[8], const std::uint8_t* block, std::uint32_t t0,
                    std::uint32_t t1, std::uint32_t f0, std::uint32_t f1) {
  resolve().blake2s(h, block, t0, t1, f0, f1);
}
void resolveBlake2bStrides(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                           std::uint64_t t0, std::uint64_t t1) {
  resolve().blake2bStrides(h, strides, t0, t1);
}
void resolveBlake2sStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                           std::uint32_t t0, std::uint32_t t1) {
  resolve().blake2sStrides(h, strides, t0, t1);
}

void resolveBlake2bLeafBlocks(std::uint64_t* const h[kBlake2bpLeaves],
                              const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves) {
  resolve().blake2bLeafBlocks(h, leaves);
}
void resolveBlake2sLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                              const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves) {
  resolve().blake2sLeafBlocks(h, leaves);
}

constexpr Kernels kResolvers{KernelLevel::kPortable,  resolveBlake2b,
                             resolveBlake2s,          resolveBlake2bStrides,
                             resolveBlake2sStrides,   resolveBlake2bLeafBlocks,
                             resolveBlake2sLeafBlocks};

}  // namespace

namespace dispatch_internal {
// Constant-initialised, so that it is valid before any static constructor runs.
constinit std::atomic<const Kernels*> g_active{&kResolvers};
}  // namespace dispatch_internal

KernelLevel supportedKernelLevel() {
  return supportedLevel();
}

KernelLevel forceKernelLevel(KernelLevel level) {
  const Kernels& chosen = tableFor(level);
  dispatch_internal::g_active.store(&chosen, std::memory_order_relaxed);
  return chosen.level;
}

}  // namespace blakekit::blake2::detail
