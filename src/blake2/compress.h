// Internal to src/blake2: the compression functions, the few helpers the state code and the kernels
// share, and the traits each variant's state code is written over. This header is the one place
// where a hash picks its compression: the traits' entry points call whatever kernel the run-time
// dispatch (dispatch.h) chose for this machine, so the state code is the same for every kernel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blake2/blake2.h"
#include "blake2/dispatch.h"
#include "blake2/stride_runs.h"

namespace blakekit::blake2::detail {

// ---- byte order ----
// Explicit little-endian access: BLAKE2 is defined on little-endian words whatever the host is, and
// memcpy keeps the loads free of alignment and aliasing assumptions (it compiles to a plain move).

template <typename Word>
inline Word loadLe(const std::uint8_t* p) {
  Word v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    v = 0;
    for (std::size_t i = 0; i < sizeof v; ++i) v |= static_cast<Word>(p[i]) << (8 * i);
  }
  return v;
}

template <typename Word>
inline void storeLe(std::uint8_t* p, Word v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

inline std::uint64_t load64(const std::uint8_t* p) {
  return loadLe<std::uint64_t>(p);
}
inline std::uint32_t load32(const std::uint8_t* p) {
  return loadLe<std::uint32_t>(p);
}

// ---- initialisation vectors (those of SHA-512 and SHA-256) ----

inline constexpr std::uint64_t kBlake2bIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline constexpr std::uint32_t kBlake2sIv[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                                0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

// ---- message schedule ----
// Message word order per round, for the SIMD kernels, which build their message vectors from it at
// compile time. BLAKE2s runs the first ten rows; BLAKE2b runs all twelve, the last two repeating
// the first two.
inline constexpr std::uint8_t kBlake2Sigma[12][16] = {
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
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};
inline constexpr int kBlake2bRounds = 12, kBlake2sRounds = 10;

// ---- counters ----

// Adds n bytes to a two-word counter, carrying into the high word. n is as wide as a length: one
// update of a tree mode can hand a BLAKE2s kernel more than 4 GiB of strides, so n's high bits go
// to the high word too.
template <typename Word>
inline void addToCounter(Word t[2], std::uint64_t n) {
  const auto low = static_cast<Word>(n);
  t[0] += low;
  t[1] += (t[0] < low) ? 1 : 0;
  if constexpr (sizeof(Word) < sizeof n) t[1] += static_cast<Word>(n >> (8 * sizeof(Word)));
}

// ---- the kernels ----
// A kernel only mixes: counters and flags come in already computed by the state code, which is
// written once for all kernels. For one block, t0/t1 are the stream's byte count including the
// block being compressed (low word first) and f0/f1 the final-block and last-node flags (0 or all
// ones).
//
// A stride entry point takes the strides of a tree mode in StrideRuns (stride_runs.h): chain i
// absorbs block i of each stride in turn. The leaves move in lockstep, so they share one counter,
// and no stride is final. t0/t1 are the leaves' byte count before the first stride; stride k (from
// 0) is compressed at that count plus k + 1 blocks. Taking all the strides at once lets a kernel
// that interleaves the leaves keep their chains in registers from one stride to the next.

namespace portable {

void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
void blake2bCompressStrides(std::uint64_t* const h[kBlake2bpLeaves], const StrideRuns& strides,
                            std::uint64_t t0, std::uint64_t t1);

void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1);
void blake2sCompressStrides(std::uint32_t* const h[kBlake2spLeaves], const StrideRuns& strides,
                            std::uint32_t t0, std::uint32_t t1);

void blake2bCompressLeafBlocks(std::uint64_t* const h[kBlake2bpLeaves],
                               const LeafBlocks<std::uint64_t, kBlake2bpLeaves>& leaves);
void blake2sCompressLeafBlocks(std::uint32_t* const h[kBlake2spLeaves],
                               const LeafBlocks<std::uint32_t, kBlake2spLeaves>& leaves);

// The portable kernels have nothing to interleave, so their leaves take turns, stride by stride.
template <typename Word, std::size_t kLeaves, std::size_t kBlockBytes, auto kCompress>
inline void compressStridesInTurn(Word* const h[kLeaves], const StrideRuns& strides, Word t0,
                                  Word t1) {
  Word t[2] = {t0, t1};
  forEachStride<kLeaves * kBlockBytes>(strides, [&](const std::uint8_t* stride) {
    addToCounter(t, kBlockBytes);
    for (std::size_t leaf = 0; leaf < kLeaves; ++leaf) {
      kCompress(h[leaf], stride + leaf * kBlockBytes, t[0], t[1], 0, 0);
    }
  });
}

// The same for the leaves' last blocks: each leaf that takes one compresses it with its own counter
// and flags.
template <typename Word, std::size_t kLeaves, auto kCompress>
inline void compressLeafBlocksInTurn(Word* const h[kLeaves],
                                     const LeafBlocks<Word, kLeaves>& leaves) {
  for (std::size_t i = 0; i < kLeaves; ++i) {
    if (leaves.take[i] != 0) {
      kCompress(h[i], leaves.block[i], leaves.t0[i], leaves.t1[i], leaves.f0[i], leaves.f1[i]);
    }
  }
}

}  // namespace portable

// ---- the variants ----
// What the state code needs to know of each variant, and the entry points through which it
// compresses: the state code is templated on these, and the entry points go through the dispatch.
// A build with the portable kernels alone (every target but x86-64: WebAssembly, AArch64) has
// nothing to choose, so there they call the portable kernels directly. In the WebAssembly build
// the indirect call per block (V8 checks the callee's signature on every call_indirect) cost
// BLAKE2b 8-11% of its speed.
inline constexpr bool kPortableKernelsOnly = !BLAKEKIT_BLAKE2_X86_KERNELS;

struct Blake2bTraits {
  using Word = std::uint64_t;
  using State = Blake2bState;
  using ParamBlock = Blake2bParamBlock;
  static constexpr std::size_t kBlockBytes = kBlake2bBlockBytes;
  static constexpr std::size_t kOutBytes = kBlake2bOutBytes;
  static constexpr std::size_t kKeyBytes = kBlake2bKeyBytes;
  static constexpr const Word (&kIv)[8] = kBlake2bIv;
  static void compress(Word h[8], const std::uint8_t* block, Word t0, Word t1, Word f0, Word f1) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2bCompress(h, block, t0, t1, f0, f1);
    } else {
      kernels().blake2b(h, block, t0, t1, f0, f1);
    }
  }
};

struct Blake2sTraits {
  using Word = std::uint32_t;
  using State = Blake2sState;
  using ParamBlock = Blake2sParamBlock;
  static constexpr std::size_t kBlockBytes = kBlake2sBlockBytes;
  static constexpr std::size_t kOutBytes = kBlake2sOutBytes;
  static constexpr std::size_t kKeyBytes = kBlake2sKeyBytes;
  static constexpr const Word (&kIv)[8] = kBlake2sIv;
  static void compress(Word h[8], const std::uint8_t* block, Word t0, Word t1, Word f0, Word f1) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2sCompress(h, block, t0, t1, f0, f1);
    } else {
      kernels().blake2s(h, block, t0, t1, f0, f1);
    }
  }
};

// A tree mode: its leaves (and its root) are nodes of the sequential variant Leaf.
struct Blake2bpTraits {
  using Leaf = Blake2bTraits;
  using State = Blake2bpState;
  static constexpr std::size_t kLeaves = kBlake2bpLeaves;
  static constexpr std::size_t kStrideBytes = kBlake2bpStrideBytes;
  static constexpr std::size_t kHeldBytes = kBlake2bpHeldBytes;
  static void compressStrides(Leaf::Word* const h[kLeaves], const StrideRuns& strides,
                              Leaf::Word t0, Leaf::Word t1) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2bCompressStrides(h, strides, t0, t1);
    } else {
      kernels().blake2bStrides(h, strides, t0, t1);
    }
  }
  static void compressLeafBlocks(Leaf::Word* const h[kLeaves],
                                 const LeafBlocks<Leaf::Word, kLeaves>& leaves) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2bCompressLeafBlocks(h, leaves);
    } else {
      kernels().blake2bLeafBlocks(h, leaves);
    }
  }
};

struct Blake2spTraits {
  using Leaf = Blake2sTraits;
  using State = Blake2spState;
  static constexpr std::size_t kLeaves = kBlake2spLeaves;
  static constexpr std::size_t kStrideBytes = kBlake2spStrideBytes;
  static constexpr std::size_t kHeldBytes = kBlake2spHeldBytes;
  static void compressStrides(Leaf::Word* const h[kLeaves], const StrideRuns& strides,
                              Leaf::Word t0, Leaf::Word t1) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2sCompressStrides(h, strides, t0, t1);
    } else {
      kernels().blake2sStrides(h, strides, t0, t1);
    }
  }
  static void compressLeafBlocks(Leaf::Word* const h[kLeaves],
                                 const LeafBlocks<Leaf::Word, kLeaves>& leaves) {
    if constexpr (kPortableKernelsOnly) {
      portable::blake2sCompressLeafBlocks(h, leaves);
    } else {
      kernels().blake2sLeafBlocks(h, leaves);
    }
  }
};

}  // namespace blakekit::blake2::detail
