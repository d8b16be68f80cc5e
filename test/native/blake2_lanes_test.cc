// The tree modes' lane-interleaved stride kernels (lane_kernels.h) against the portable ones, which
// the known-answer tests pin down: random chains, random strides, from none to many strides in
// one call, at counters where the low word carries into the high one (and the high one wraps).
// Each leaf's chain sits in its own buffer, fenced by guard words and in no particular address
// order, and the strides start off alignment, so that a kernel which mixes up its leaves, assumes
// contiguous or aligned data, or writes outside a chain cannot pass. A kernel the CPU cannot run is
// skipped, visibly.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "blake2/blake2.h"
#include "blake2/compress.h"
#include "blake2/lane_kernels.h"

namespace {

using namespace blakekit::blake2;
namespace detail = blakekit::blake2::detail;

template <typename Word, std::size_t kLeaves>
using StridesFn = void (*)(Word* const h[kLeaves], const detail::StrideRuns& strides, Word t0,
                           Word t1);

template <typename Word, std::size_t kLeaves>
struct Kernel {
  std::string name;
  bool (*supported)();
  StridesFn<Word, kLeaves> run;
};

// So that test listings name the kernel rather than dump its bytes.
template <typename Word, std::size_t kLeaves>
void PrintTo(const Kernel<Word, kLeaves>& kernel, std::ostream* os) {
  *os << kernel.name;
}

using BpKernel = Kernel<std::uint64_t, kBlake2bpLeaves>;
using SpKernel = Kernel<std::uint32_t, kBlake2spLeaves>;

[[maybe_unused]] bool hasAvx2() {
#if BLAKEKIT_BLAKE2_LANE_KERNELS
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

[[maybe_unused]] bool hasAvx512vl() {
#if BLAKEKIT_BLAKE2_LANE_KERNELS
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#else
  return false;
#endif
}

std::vector<BpKernel> bpKernels() {
  std::vector<BpKernel> kernels;
#if BLAKEKIT_BLAKE2_LANE_KERNELS
  kernels.push_back({"avx2", hasAvx2, detail::avx2::blake2bCompressStrides});
  kernels.push_back({"avx512", hasAvx512vl, detail::avx512::blake2bCompressStrides});
#endif
  return kernels;
}

std::vector<SpKernel> spKernels() {
  std::vector<SpKernel> kernels;
#if BLAKEKIT_BLAKE2_LANE_KERNELS
  kernels.push_back({"avx2", hasAvx2, detail::avx2::blake2sCompressStrides});
  kernels.push_back({"avx512", hasAvx512vl, detail::avx512::blake2sCompressStrides});
#endif
  return kernels;
}

template <typename Word>
struct Case {
  std::size_t nstrides;
  Word t0, t1;
};

constexpr std::uint64_t kMax64 = ~std::uint64_t{0};
constexpr std::uint32_t kMax32 = ~std::uint32_t{0};

// Counter values: zero; past 2^32 for BLAKE2b, whose low word must not be cut to 32 bits; a low
// word that carries on the first stride, on a later one (landing exactly on zero, or off a block
// multiple), and with the high word at its maximum so that it wraps too; arbitrary words.
const Case<std::uint64_t> kBpCases[] = {
    {0, 0, 0},
    {1, 0, 0},
    {2, 0, 0},
    {3, 0, 0},
    {4, 0, 0},
    {5, 0, 0},
    {6, 0, 0},
    {7, 0, 0},
    {8, 0, 0},
    {9, 0, 0},
    {16, 0, 0},
    {37, 0, 0},
    {130, 0, 0},
    {3, std::uint64_t{1} << 32, 0},
    {4, (std::uint64_t{1} << 32) - 256, 0},
    {1, kMax64 - 127, 0},
    {5, kMax64 - 3 * 128 + 1, 2},
    {6, kMax64 - 2 * 128 - 99, 0x1234},
    {3, kMax64 - 127, kMax64},
    {9, 0x0123456789abcdefULL, 0xfedcba9876543210ULL},
};

const Case<std::uint32_t> kSpCases[] = {
    {0, 0, 0},
    {1, 0, 0},
    {2, 0, 0},
    {3, 0, 0},
    {4, 0, 0},
    {5, 0, 0},
    {6, 0, 0},
    {7, 0, 0},
    {8, 0, 0},
    {9, 0, 0},
    {16, 0, 0},
    {37, 0, 0},
    {130, 0, 0},
    {1, kMax32 - 63, 0},
    {5, kMax32 - 3 * 64 + 1, 2},
    {6, kMax32 - 2 * 64 - 33, 0x1234},
    {3, kMax32 - 63, kMax32},
    {9, 0x89abcdefu, 0x01234567u},
};

// Runs one case through the kernel and the portable reference from the same random start.
template <typename Word, std::size_t kLeaves, std::size_t kBlock>
void expectSameAsPortable(StridesFn<Word, kLeaves> kernel, StridesFn<Word, kLeaves> reference,
                          const Case<Word>& c, std::mt19937_64& rng) {
  constexpr std::size_t kGuard = 2, kSlot = kGuard + 8 + kGuard;
  constexpr Word kFence = static_cast<Word>(0xa5a5a5a5a5a5a5a5ULL);

  // Chains: slot s holds one leaf's eight words between guards; leaf i lives in slot 3i mod L
  // (L is 4 or 8, so that is a permutation), which puts neighbouring leaves far apart and out of
  // order.
  std::vector<Word> want(kLeaves * kSlot, kFence);
  for (std::size_t s = 0; s < kLeaves; ++s) {
    for (std::size_t j = 0; j < 8; ++j) want[s * kSlot + kGuard + j] = static_cast<Word>(rng());
  }
  std::vector<Word> got = want;
  Word* want_h[kLeaves];
  Word* got_h[kLeaves];
  for (std::size_t i = 0; i < kLeaves; ++i) {
    const std::size_t slot = (3 * i) % kLeaves;
    want_h[i] = want.data() + slot * kSlot + kGuard;
    got_h[i] = got.data() + slot * kSlot + kGuard;
  }

  // One byte in, so that no block is aligned.
  std::vector<std::uint8_t> bytes(1 + c.nstrides * kLeaves * kBlock);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint8_t> original = bytes;

  // The kernel gets the strides in two runs: the first third in a copy of their own, then the rest
  // where they are (an update passes its buffer's strides and the caller's so).
  constexpr std::size_t kStride = kLeaves * kBlock;
  const std::size_t head_count = c.nstrides / 3;
  const std::vector<std::uint8_t> head(bytes.begin() + 1, bytes.begin() + 1 + head_count * kStride);
  reference(want_h, {nullptr, 0, bytes.data() + 1, c.nstrides}, c.t0, c.t1);
  kernel(
      got_h,
      {head.data(), head_count, bytes.data() + 1 + head_count * kStride, c.nstrides - head_count},
      c.t0, c.t1);

  for (std::size_t i = 0; i < kLeaves; ++i) {
    for (std::size_t j = 0; j < 8; ++j) {
      EXPECT_EQ(got_h[i][j], want_h[i][j]) << "leaf " << i << ", word " << j;
    }
  }
  EXPECT_EQ(got, want) << "a chain or guard word differs";
  EXPECT_EQ(bytes, original) << "the strides were written to";
}

template <typename Word>
std::string describe(const Case<Word>& c) {
  return std::to_string(c.nstrides) + " strides at counter " + std::to_string(c.t1) + ":" +
         std::to_string(c.t0);
}

class Blake2bpLanes : public testing::TestWithParam<BpKernel> {};
class Blake2spLanes : public testing::TestWithParam<SpKernel> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Blake2bpLanes);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Blake2spLanes);

TEST_P(Blake2bpLanes, MatchesPortable) {
  if (!GetParam().supported())
    GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " kernel";
  std::mt19937_64 rng(0xb2b9);  // fixed: a failure must reproduce
  for (const auto& c : kBpCases) {
    SCOPED_TRACE(describe(c));
    expectSameAsPortable<std::uint64_t, kBlake2bpLeaves, kBlake2bBlockBytes>(
        GetParam().run, detail::portable::blake2bCompressStrides, c, rng);
  }
}

TEST_P(Blake2spLanes, MatchesPortable) {
  if (!GetParam().supported())
    GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " kernel";
  std::mt19937_64 rng(0xb2578);
  for (const auto& c : kSpCases) {
    SCOPED_TRACE(describe(c));
    expectSameAsPortable<std::uint32_t, kBlake2spLeaves, kBlake2sBlockBytes>(
        GetParam().run, detail::portable::blake2sCompressStrides, c, rng);
  }
}

// The leaves' last blocks (finalisation): each lane its own block, counter and flags, and lanes
// that take no block keep their chains; random cases against the portable leaf-by-leaf reference.
template <typename Word, std::size_t kLeaves, std::size_t kBlock>
void expectLeafBlocksAsPortable(void (*kernel)(Word* const*,
                                               const detail::LeafBlocks<Word, kLeaves>&),
                                void (*reference)(Word* const*,
                                                  const detail::LeafBlocks<Word, kLeaves>&),
                                std::mt19937_64& rng) {
  for (int trial = 0; trial < 64; ++trial) {
    std::vector<Word> want(kLeaves * 8);
    for (Word& w : want) w = static_cast<Word>(rng());
    std::vector<Word> got = want;
    Word* want_h[kLeaves];
    Word* got_h[kLeaves];
    // Leaves in reverse order of address.
    for (std::size_t i = 0; i < kLeaves; ++i) {
      want_h[i] = want.data() + 8 * (kLeaves - 1 - i);
      got_h[i] = got.data() + 8 * (kLeaves - 1 - i);
    }
    std::vector<std::uint8_t> bytes(1 + kLeaves * kBlock);  // one byte in: no block is aligned
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    detail::LeafBlocks<Word, kLeaves> leaves;
    for (std::size_t i = 0; i < kLeaves; ++i) {
      leaves.block[i] = bytes.data() + 1 + ((i * 5) % kLeaves) * kBlock;
      leaves.t0[i] = static_cast<Word>(rng());
      leaves.t1[i] = rng() % 4 == 0 ? static_cast<Word>(rng()) : 0;
      leaves.f0[i] = rng() % 2 ? ~Word{0} : 0;
      leaves.f1[i] = rng() % 2 ? ~Word{0} : 0;
      leaves.take[i] = trial == 0 || rng() % 3 != 0 ? ~Word{0} : 0;
    }
    reference(want_h, leaves);
    kernel(got_h, leaves);
    ASSERT_EQ(got, want) << "trial " << trial;
  }
}

TEST(Blake2LeafBlocks, LaneKernelsMatchPortable) {
#if BLAKEKIT_BLAKE2_LANE_KERNELS
  std::mt19937_64 rng(0x1eaf);
  if (hasAvx2()) {
    expectLeafBlocksAsPortable<std::uint64_t, kBlake2bpLeaves, kBlake2bBlockBytes>(
        detail::avx2::blake2bCompressLeafBlocks, detail::portable::blake2bCompressLeafBlocks, rng);
    expectLeafBlocksAsPortable<std::uint32_t, kBlake2spLeaves, kBlake2sBlockBytes>(
        detail::avx2::blake2sCompressLeafBlocks, detail::portable::blake2sCompressLeafBlocks, rng);
  }
  if (hasAvx512vl()) {
    expectLeafBlocksAsPortable<std::uint64_t, kBlake2bpLeaves, kBlake2bBlockBytes>(
        detail::avx512::blake2bCompressLeafBlocks, detail::portable::blake2bCompressLeafBlocks,
        rng);
    expectLeafBlocksAsPortable<std::uint32_t, kBlake2spLeaves, kBlake2sBlockBytes>(
        detail::avx512::blake2sCompressLeafBlocks, detail::portable::blake2sCompressLeafBlocks,
        rng);
  }
  if (!hasAvx2()) GTEST_SKIP() << "this CPU runs no lane kernel";
#else
  GTEST_SKIP() << "no lane kernels in this build";
#endif
}

template <typename K>
std::string kernelName(const testing::TestParamInfo<K>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, Blake2bpLanes, testing::ValuesIn(bpKernels()),
                         kernelName<BpKernel>);
INSTANTIATE_TEST_SUITE_P(Kernels, Blake2spLanes, testing::ValuesIn(spKernels()),
                         kernelName<SpKernel>);

}  // namespace
