// Feature detection for the kernel dispatch (dispatch.cc). A feature counts only when both the
// processor has it and the OS saves the registers it needs: a YMM or ZMM kernel on an OS that does
// not save the upper halves would corrupt other threads' (or its own) state at a context switch.
#include "blake2/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define BLAKEKIT_X86_64 1
#endif

namespace blakekit::blake2::detail {
namespace {

#if defined(BLAKEKIT_X86_64)

// The bits by name here rather than from <cpuid.h>, whose names differ between compilers.
constexpr std::uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr std::uint32_t kLeaf1EcxSse41 = 1u << 19;
constexpr std::uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr std::uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr std::uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr std::uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr std::uint32_t kLeaf7EbxAvx512vl = 1u << 31;
// XCR0: the state components the OS has enabled for XSAVE.
constexpr std::uint64_t kXcr0SseAvx = (1u << 1) | (1u << 2);  // XMM, YMM
constexpr std::uint64_t kXcr0Avx512 =
    kXcr0SseAvx | (1u << 5) | (1u << 6) | (1u << 7);  // opmask, ZMM

// Only to be run once the OSXSAVE bit says xgetbv exists. Spelled as inline assembly so that this
// file needs no target option.
std::uint64_t readXcr0() {
  std::uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

CpuFeatures detect() {
  CpuFeatures features;
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) return features;
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  // SSE state is part of the x86-64 ABI: every OS that runs 64-bit code saves it.
  features.sse41 = (ecx & kLeaf1EcxSsse3) && (ecx & kLeaf1EcxSse41);
  if (!(ecx & kLeaf1EcxOsxsave) || !(ecx & kLeaf1EcxAvx) || max_leaf < 7) return features;
  const std::uint64_t xcr0 = readXcr0();
  if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  features.avx2 = features.sse41 && (ebx & kLeaf7EbxAvx2);
  features.avx512vl = features.avx2 && (ebx & kLeaf7EbxAvx512f) && (ebx & kLeaf7EbxAvx512vl) &&
                      (xcr0 & kXcr0Avx512) == kXcr0Avx512;
  return features;
}

#else

CpuFeatures detect() {
  return {};
}

#endif

}  // namespace

const CpuFeatures& cpuFeatures() {
  // A function-local static: initialised exactly once even when several threads (each worker that
  // loads the module) get here together.
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace blakekit::blake2::detail
