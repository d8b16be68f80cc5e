// Internal to src/blake2: what the processor and the operating system let the SIMD kernels use.
// Read once per process (cpuid, and xgetbv for the register state the OS saves on a context
// switch); every thread that loads the module shares the same read-only answer.
#pragma once

namespace blakekit::blake2::detail {

struct CpuFeatures {
  bool sse41 = false;     // SSE4.1 and SSSE3 (pshufb)
  bool avx2 = false;      // AVX2, with the OS saving the XMM and YMM state
  bool avx512vl = false;  // AVX-512F and VL on top of avx2, with the OS saving opmask and ZMM state
};

// Off x86-64 every field is false.
const CpuFeatures& cpuFeatures();

}  // namespace blakekit::blake2::detail
