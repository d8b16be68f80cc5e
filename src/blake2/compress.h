// Internal to src/blake2: the compression functions and the few helpers the state code and the
// kernels share. This header is the one place where a hash picks its compression: today every entry
// point forwards to the portable kernels; SIMD kernels plug in here (chosen at build or run time)
// without the state code changing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blake2/blake2.h"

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
inline void store64(std::uint8_t* p, std::uint64_t v) {
  storeLe(p, v);
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  storeLe(p, v);
}

// ---- initialisation vectors (those of SHA-512 and SHA-256) ----

inline constexpr std::uint64_t kBlake2bIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline constexpr std::uint32_t kBlake2sIv[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                                0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

// ---- the kernels ----
// A kernel only mixes: counters and flags come in already computed by the state code, which is
// written once for all kernels. t0/t1 are the stream's byte count including the block(s) being
// compressed (low word first); f0/f1 are the final-block and last-node flags (0 or all ones).

namespace portable {

void blake2bCompress(std::uint64_t h[8], const std::uint8_t block[kBlake2bBlockBytes],
                     std::uint64_t t0, std::uint64_t t1, std::uint64_t f0, std::uint64_t f1);
// One stride of BLAKE2bp: chain i absorbs block i of the kBlake2bpStrideBytes at `stride`. The
// leaves move in lockstep, so all share one counter, and a stride is never final.
void blake2bCompressStride(std::uint64_t* const h[kBlake2bpLeaves], const std::uint8_t* stride,
                           std::uint64_t t0, std::uint64_t t1);

void blake2sCompress(std::uint32_t h[8], const std::uint8_t block[kBlake2sBlockBytes],
                     std::uint32_t t0, std::uint32_t t1, std::uint32_t f0, std::uint32_t f1);
void blake2sCompressStride(std::uint32_t* const h[kBlake2spLeaves], const std::uint8_t* stride,
                           std::uint32_t t0, std::uint32_t t1);

}  // namespace portable

inline void blake2bCompress(std::uint64_t h[8], const std::uint8_t* block, std::uint64_t t0,
                            std::uint64_t t1, std::uint64_t f0, std::uint64_t f1) {
  portable::blake2bCompress(h, block, t0, t1, f0, f1);
}

inline void blake2bCompressStride(std::uint64_t* const h[kBlake2bpLeaves],
                                  const std::uint8_t* stride, std::uint64_t t0, std::uint64_t t1) {
  portable::blake2bCompressStride(h, stride, t0, t1);
}

inline void blake2sCompress(std::uint32_t h[8], const std::uint8_t* block, std::uint32_t t0,
                            std::uint32_t t1, std::uint32_t f0, std::uint32_t f1) {
  portable::blake2sCompress(h, block, t0, t1, f0, f1);
}

inline void blake2sCompressStride(std::uint32_t* const h[kBlake2spLeaves],
                                  const std::uint8_t* stride, std::uint32_t t0, std::uint32_t t1) {
  portable::blake2sCompressStride(h, stride, t0, t1);
}

// ---- shared by the sequential and the tree code ----

// Adds n bytes to a two-word counter, carrying into the high word.
template <typename Word>
inline void addToCounter(Word t[2], Word n) {
  t[0] += n;
  t[1] += (t[0] < n) ? 1 : 0;
}

// Starts a node from its parameter block without absorbing a key. The tree roots need this: their
// block names the key length, yet only the leaves hash the key. The public init() is this plus the
// key block.
void initNode(Blake2bState& state, const Blake2bParamBlock& block, bool last_node);
void initNode(Blake2sState& state, const Blake2sParamBlock& block, bool last_node);

}  // namespace blakekit::blake2::detail
