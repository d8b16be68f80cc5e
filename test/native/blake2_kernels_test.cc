// The SIMD block kernels and the run-time dispatch (dispatch.h) against the portable kernels,
// which the known-answer tests pin down.
//
// - Each block kernel the CPU can run, on random chains and blocks at counters around the carries
//   (and with every word distinct, so that swapped or truncated lanes show) and under every flag
//   combination, then over a chain of blocks fed from one to the next. The chain words are fenced
//   by guard words and the block starts off alignment, so a kernel that writes outside the chain,
//   writes to the block, or assumes alignment cannot pass.
// - The detection, against the compiler's own, and the test hook's contract.
// - At each level the hook can force, every entry point of the table in use (block and strides),
//   and the whole facility: all four variants, keyed and unkeyed, at several digest lengths,
//   through random splits, equal to what the portable level gives.
// A kernel or level the CPU lacks is skipped, visibly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "blake2/blake2.h"
#include "blake2/compress.h"
#include "blake2/cpu_features.h"
#include "blake2/dispatch.h"

namespace {

using namespace blakekit::blake2;
namespace detail = blakekit::blake2::detail;
using detail::KernelLevel;
using Bytes = std::vector<std::uint8_t>;

constexpr KernelLevel kLevels[] = {KernelLevel::kPortable, KernelLevel::kSse41, KernelLevel::kAvx2,
                                   KernelLevel::kAvx512};

std::string levelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::kPortable:
      return "portable";
    case KernelLevel::kSse41:
      return "sse41";
    case KernelLevel::kAvx2:
      return "avx2";
    case KernelLevel::kAvx512:
      return "avx512";
  }
  return "?";
}

}  // namespace

// Test failures name the level rather than dump its bytes.
namespace blakekit::blake2::detail {
void PrintTo(KernelLevel level, std::ostream* os) {
  *os << levelName(level);
}
}  // namespace blakekit::blake2::detail

namespace {

bool supported(KernelLevel level) {
  return level <= detail::supportedKernelLevel();
}

// Forces a level for one scope and then restores the default choice, however the test ends.
class ForcedLevel {
 public:
  explicit ForcedLevel(KernelLevel level) : in_effect_(detail::forceKernelLevel(level)) {}
  ~ForcedLevel() { detail::forceKernelLevel(KernelLevel::kAvx512); }
  ForcedLevel(const ForcedLevel&) = delete;
  ForcedLevel& operator=(const ForcedLevel&) = delete;
  KernelLevel inEffect() const { return in_effect_; }

 private:
  KernelLevel in_effect_;
};

// ---- the words of each variant ----

struct B {
  using Word = std::uint64_t;
  using Compress = detail::Blake2bCompressFn;
  using Strides = detail::Blake2bStridesFn;
  static constexpr std::size_t kBlock = kBlake2bBlockBytes, kLeaves = kBlake2bpLeaves;
  static constexpr Compress kPortable = detail::portable::blake2bCompress;
  static constexpr Strides kPortableStrides = detail::portable::blake2bCompressStrides;
  static Compress dispatched() { return detail::kernels().blake2b; }
  static Strides dispatchedStrides() { return detail::kernels().blake2bStrides; }
};

struct S {
  using Word = std::uint32_t;
  using Compress = detail::Blake2sCompressFn;
  using Strides = detail::Blake2sStridesFn;
  static constexpr std::size_t kBlock = kBlake2sBlockBytes, kLeaves = kBlake2spLeaves;
  static constexpr Compress kPortable = detail::portable::blake2sCompress;
  static constexpr Strides kPortableStrides = detail::portable::blake2sCompressStrides;
  static Compress dispatched() { return detail::kernels().blake2s; }
  static Strides dispatchedStrides() { return detail::kernels().blake2sStrides; }
};

template <typename Word>
struct Counter {
  Word t0, t1;
};

// Around the low word's carry and the high word's wrap, and one with every byte distinct.
template <typename Word>
std::vector<Counter<Word>> counters() {
  constexpr Word kMax = ~Word{0};
  constexpr Word kDistinct0 = static_cast<Word>(0x0123456789abcdefULL);
  constexpr Word kDistinct1 = static_cast<Word>(0xf0e1d2c3b4a59687ULL);
  return {{0, 0},
          {1, 0},
          {kMax - 1, 0},
          {kMax, 0},
          {0, 1},
          {kMax, kMax},
          {kDistinct0, kDistinct1},
          {kDistinct1, kDistinct0}};
}

template <typename Word>
std::vector<Counter<Word>> flagPairs() {
  constexpr Word kAll = ~Word{0};
  // 0 and all ones are what the state code passes; the odd pattern checks that a kernel XORs the
  // whole word in, rather than testing a bit.
  return {
      {0, 0}, {kAll, 0}, {kAll, kAll}, {0, kAll}, {static_cast<Word>(0x5a0f3c96e187d2b4ULL), 1}};
}

template <typename Word>
Word randomWord(std::mt19937_64& rng) {
  return static_cast<Word>(rng());
}

// A chain with a guard word on each side.
template <typename Word>
struct FencedChain {
  static constexpr Word kGuard = static_cast<Word>(0xa5a5a5a5a5a5a5a5ULL);
  std::array<Word, 10> words;
  explicit FencedChain(std::mt19937_64& rng) {
    for (Word& w : words) w = randomWord<Word>(rng);
    words.front() = words.back() = kGuard;
  }
  Word* h() { return words.data() + 1; }
  bool guardsIntact() const { return words.front() == kGuard && words.back() == kGuard; }
};

// A block at an odd address.
template <std::size_t kBlock>
struct OffsetBlock {
  std::array<std::uint8_t, kBlock + 1> bytes;
  explicit OffsetBlock(std::mt19937_64& rng) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  }
  const std::uint8_t* data() const { return bytes.data() + 1; }
};

// ---- the block kernels, one by one ----

template <typename V>
struct BlockKernel {
  std::string name;
  KernelLevel level;
  typename V::Compress run;
};

template <typename V>
void PrintTo(const BlockKernel<V>& kernel, std::ostream* os) {
  *os << kernel.name;
}

std::vector<BlockKernel<B>> blake2bKernels() {
  std::vector<BlockKernel<B>> kernels;
#if BLAKEKIT_BLAKE2_X86_KERNELS
  kernels.push_back({"sse41", KernelLevel::kSse41, detail::sse41::blake2bCompress});
  kernels.push_back({"avx2", KernelLevel::kAvx2, detail::avx2::blake2bCompress});
  kernels.push_back({"avx512", KernelLevel::kAvx512, detail::avx512::blake2bCompress});
#endif
  return kernels;
}

std::vector<BlockKernel<S>> blake2sKernels() {
  std::vector<BlockKernel<S>> kernels;
#if BLAKEKIT_BLAKE2_X86_KERNELS
  kernels.push_back({"sse41", KernelLevel::kSse41, detail::sse41::blake2sCompress});
  kernels.push_back({"avx512", KernelLevel::kAvx512, detail::avx512::blake2sCompress});
#endif
  return kernels;
}

template <typename V>
void expectBlocksMatchPortable(typename V::Compress kernel, std::mt19937_64& rng) {
  using Word = typename V::Word;
  for (const Counter<Word>& t : counters<Word>()) {
    for (const Counter<Word>& f : flagPairs<Word>()) {
      for (int trial = 0; trial < 4; ++trial) {
        FencedChain<Word> got(rng);
        FencedChain<Word> want = got;
        const OffsetBlock<V::kBlock> block(rng);
        const OffsetBlock<V::kBlock> original = block;
        V::kPortable(want.h(), block.data(), t.t0, t.t1, f.t0, f.t1);
        kernel(got.h(), block.data(), t.t0, t.t1, f.t0, f.t1);
        ASSERT_EQ(got.words, want.words)
            << "t = " << t.t1 << ":" << t.t0 << ", f = " << f.t0 << "/" << f.t1;
        ASSERT_TRUE(got.guardsIntact());
        ASSERT_EQ(block.bytes, original.bytes) << "the block was written to";
      }
    }
  }
}

// Many blocks, each compressed at the running count, across the low word's carry, the last one
// final: an error in one step would show in every later chain value.
template <typename V>
void expectChainMatchesPortable(typename V::Compress kernel, std::mt19937_64& rng) {
  using Word = typename V::Word;
  constexpr std::size_t kBlocks = 200;
  Bytes message(kBlocks * V::kBlock);
  for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(rng());
  Word want[8], got[8];
  for (std::size_t i = 0; i < 8; ++i) want[i] = got[i] = randomWord<Word>(rng);
  Word t[2] = {static_cast<Word>(~Word{0} - (kBlocks / 2) * V::kBlock), 0};
  for (std::size_t i = 0; i < kBlocks; ++i) {
    detail::addToCounter(t, V::kBlock);
    const Word f0 = i + 1 == kBlocks ? ~Word{0} : 0;
    V::kPortable(want, message.data() + i * V::kBlock, t[0], t[1], f0, 0);
    kernel(got, message.data() + i * V::kBlock, t[0], t[1], f0, 0);
    ASSERT_TRUE(std::equal(got, got + 8, want)) << "block " << i;
  }
  ASSERT_EQ(t[1], 1u) << "the chain was meant to cross the carry";
}

template <typename V>
std::string kernelName(const testing::TestParamInfo<BlockKernel<V>>& info) {
  return info.param.name;
}

class Blake2bKernel : public testing::TestWithParam<BlockKernel<B>> {};
class Blake2sKernel : public testing::TestWithParam<BlockKernel<S>> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Blake2bKernel);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Blake2sKernel);

TEST_P(Blake2bKernel, MatchesPortable) {
  if (!supported(GetParam().level)) GTEST_SKIP() << "this CPU cannot run " << GetParam().name;
  std::mt19937_64 rng(0xb2b);  // fixed: a failure must reproduce
  expectBlocksMatchPortable<B>(GetParam().run, rng);
  expectChainMatchesPortable<B>(GetParam().run, rng);
}

TEST_P(Blake2sKernel, MatchesPortable) {
  if (!supported(GetParam().level)) GTEST_SKIP() << "this CPU cannot run " << GetParam().name;
  std::mt19937_64 rng(0xb25);
  expectBlocksMatchPortable<S>(GetParam().run, rng);
  expectChainMatchesPortable<S>(GetParam().run, rng);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Blake2bKernel, testing::ValuesIn(blake2bKernels()),
                         kernelName<B>);
INSTANTIATE_TEST_SUITE_P(Kernels, Blake2sKernel, testing::ValuesIn(blake2sKernels()),
                         kernelName<S>);

// ---- detection and the hook ----

TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
  const detail::CpuFeatures& cpu = detail::cpuFeatures();
#if BLAKEKIT_BLAKE2_X86_KERNELS
  // The compiler's runtime checks the OS-enabled register state too.
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  const bool avx2 = sse41 && __builtin_cpu_supports("avx2");
  const bool avx512vl =
      avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  EXPECT_EQ(cpu.sse41, sse41);
  EXPECT_EQ(cpu.avx2, avx2);
  EXPECT_EQ(cpu.avx512vl, avx512vl);
  const KernelLevel want = avx512vl ? KernelLevel::kAvx512
                           : avx2   ? KernelLevel::kAvx2
                           : sse41  ? KernelLevel::kSse41
                                    : KernelLevel::kPortable;
  EXPECT_EQ(detail::supportedKernelLevel(), want);
#else
  EXPECT_FALSE(cpu.sse41 || cpu.avx2 || cpu.avx512vl);
  EXPECT_EQ(detail::supportedKernelLevel(), KernelLevel::kPortable);
#endif
}

TEST(Dispatch, DefaultIsTheHighestSupportedLevel) {
  std::uint8_t out[kBlake2bOutBytes];
  blake2b({}, out);  // resolves the choice if nothing has yet
  EXPECT_EQ(detail::kernels().level, detail::supportedKernelLevel());
}

TEST(Dispatch, ForcedLevelIsTheRequestOrTheHighestSupportedBelowIt) {
  for (KernelLevel level : kLevels) {
    SCOPED_TRACE(levelName(level));
    const ForcedLevel forced(level);
    EXPECT_EQ(forced.inEffect(), std::min(level, detail::supportedKernelLevel()));
    EXPECT_EQ(detail::kernels().level, forced.inEffect());
  }
  EXPECT_EQ(detail::kernels().level, detail::supportedKernelLevel()) << "default not restored";
}

// ---- at each forced level ----

class AtLevel : public testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override {
    if (!supported(GetParam())) GTEST_SKIP() << "this CPU cannot run " << levelName(GetParam());
  }
};

template <typename V>
void expectBlockEntryMatchesPortable(std::mt19937_64& rng) {
  using Word = typename V::Word;
  const typename V::Compress entry = V::dispatched();
  for (const Counter<Word>& t : counters<Word>()) {
    FencedChain<Word> got(rng);
    FencedChain<Word> want = got;
    const OffsetBlock<V::kBlock> block(rng);
    V::kPortable(want.h(), block.data(), t.t0, t.t1, ~Word{0}, 0);
    entry(got.h(), block.data(), t.t0, t.t1, ~Word{0}, 0);
    ASSERT_EQ(got.words, want.words) << "t = " << t.t1 << ":" << t.t0;
  }
}

// The stride entry, whether a lane kernel or blocks in turn: each leaf's chain in a buffer of its
// own, strides off alignment, counters whose low word carries (or both wrap) within the call.
template <typename V>
void expectStrideEntryMatchesPortable(std::mt19937_64& rng) {
  using Word = typename V::Word;
  const typename V::Strides entry = V::dispatchedStrides();
  constexpr std::size_t kStride = V::kLeaves * V::kBlock;
  constexpr Word kMax = ~Word{0};
  const Counter<Word> starts[] = {{0, 0},
                                  {static_cast<Word>(kMax - 2 * V::kBlock + 1), 0},
                                  {static_cast<Word>(kMax - V::kBlock + 1), kMax},
                                  {static_cast<Word>(0x0123456789abcdefULL), 7}};
  for (std::size_t nstrides : {0, 1, 2, 3, 9}) {
    for (const Counter<Word>& t : starts) {
      Bytes strides(1 + nstrides * kStride);
      for (std::uint8_t& b : strides) b = static_cast<std::uint8_t>(rng());
      std::vector<FencedChain<Word>> got, want;
      for (std::size_t i = 0; i < V::kLeaves; ++i) got.emplace_back(rng);
      want = got;
      Word* got_h[V::kLeaves];
      Word* want_h[V::kLeaves];
      for (std::size_t i = 0; i < V::kLeaves; ++i) {
        // Leaves in reverse order of address: a kernel may not assume they follow each other.
        got_h[i] = got[V::kLeaves - 1 - i].h();
        want_h[i] = want[V::kLeaves - 1 - i].h();
      }
      const std::uint8_t* bytes = strides.data() + 1;
      V::kPortableStrides(want_h, {nullptr, 0, bytes, nstrides}, t.t0, t.t1);
      // The same strides as a head run and a body run, the head in a buffer of its own.
      const std::size_t head_count = nstrides / 2;
      const Bytes head(bytes, bytes + head_count * kStride);
      entry(got_h, {head.data(), head_count, bytes + head_count * kStride, nstrides - head_count},
            t.t0, t.t1);
      for (std::size_t i = 0; i < V::kLeaves; ++i) {
        ASSERT_EQ(got[i].words, want[i].words)
            << nstrides << " strides at t = " << t.t1 << ":" << t.t0 << ", chain buffer " << i;
      }
    }
  }
}

TEST_P(AtLevel, EntryPointsMatchPortable) {
  const ForcedLevel forced(GetParam());
  ASSERT_EQ(forced.inEffect(), GetParam());
  std::mt19937_64 rng(0x1e7e1);
  expectBlockEntryMatchesPortable<B>(rng);
  expectBlockEntryMatchesPortable<S>(rng);
  expectStrideEntryMatchesPortable<B>(rng);
  expectStrideEntryMatchesPortable<S>(rng);
}

// ---- the facility at each forced level ----

struct Variant {
  std::string name;
  std::size_t out, key, block, leaves;
  // Hashes `message` fed in pieces of the given sizes (summing to its length).
  Bytes (*digest)(std::size_t digest_length, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> message, const std::vector<std::size_t>& pieces);
};

template <typename State>
Bytes feed(State& state, std::span<const std::uint8_t> message,
           const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    update(state, message.subspan(at, n));
    at += n;
  }
  Bytes out(digestLength(state));
  finalize(state, out);
  return out;
}

template <typename State, typename ParamBlock>
Bytes sequentialDigest(std::size_t digest_length, std::span<const std::uint8_t> key,
                       std::span<const std::uint8_t> message,
                       const std::vector<std::size_t>& pieces) {
  ParamBlock block;
  block.digest_length = static_cast<std::uint8_t>(digest_length);
  block.key_length = static_cast<std::uint8_t>(key.size());
  State state;
  init(state, block, key);
  return feed(state, message, pieces);
}

template <typename State>
Bytes treeDigest(std::size_t digest_length, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, const std::vector<std::size_t>& pieces) {
  State state;
  init(state, static_cast<std::uint8_t>(digest_length), key);
  return feed(state, message, pieces);
}

const Variant kVariants[] = {
    {"blake2b", kBlake2bOutBytes, kBlake2bKeyBytes, kBlake2bBlockBytes, 1,
     sequentialDigest<Blake2bState, Blake2bParamBlock>},
    {"blake2s", kBlake2sOutBytes, kBlake2sKeyBytes, kBlake2sBlockBytes, 1,
     sequentialDigest<Blake2sState, Blake2sParamBlock>},
    {"blake2bp", kBlake2bOutBytes, kBlake2bKeyBytes, kBlake2bBlockBytes, kBlake2bpLeaves,
     treeDigest<Blake2bpState>},
    {"blake2sp", kBlake2sOutBytes, kBlake2sKeyBytes, kBlake2sBlockBytes, kBlake2spLeaves,
     treeDigest<Blake2spState>},
};

// Pieces from empty to a few strides, so that the tree modes hand the kernels runs of strides as
// well as single ones.
std::vector<std::size_t> randomPieces(std::size_t length, std::size_t stride,
                                      std::mt19937_64& rng) {
  std::vector<std::size_t> pieces;
  for (std::size_t left = length; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, rng() % (4 * stride + 2));
    pieces.push_back(n);
    left -= n;
  }
  return pieces;
}

TEST_P(AtLevel, FacilityMatchesPortable) {
  std::mt19937_64 rng(0xfac);
  for (const Variant& v : kVariants) {
    const std::size_t stride = v.leaves * v.block;
    const std::size_t held = stride + (v.leaves - 1) * v.block;
    const std::size_t lengths[] = {0,    1,        v.block - 1,    v.block, v.block + 1, stride + 1,
                                   held, held + 1, 3 * stride + 5, 70000};  // many strides per call
    for (std::size_t key_length : {std::size_t{0}, std::size_t{1}, v.key}) {
      for (std::size_t digest_length : {std::size_t{1}, v.out / 2 + 1, v.out}) {
        for (std::size_t length : lengths) {
          SCOPED_TRACE(v.name + ", key " + std::to_string(key_length) + ", digest " +
                       std::to_string(digest_length) + ", length " + std::to_string(length));
          Bytes key(key_length), message(length);
          for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(rng());
          for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(rng());
          Bytes want;
          {
            const ForcedLevel portable(KernelLevel::kPortable);
            want = v.digest(digest_length, key, message, {length});
          }
          const ForcedLevel forced(GetParam());
          ASSERT_EQ(v.digest(digest_length, key, message, {length}), want) << "in one piece";
          for (int split = 0; split < 2; ++split) {
            ASSERT_EQ(v.digest(digest_length, key, message, randomPieces(length, stride, rng)),
                      want)
                << "in random pieces";
          }
        }
      }
    }
  }
}

std::string levelParamName(const testing::TestParamInfo<KernelLevel>& param) {
  return levelName(param.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, AtLevel,
                         testing::Values(KernelLevel::kSse41, KernelLevel::kAvx2,
                                         KernelLevel::kAvx512),
                         levelParamName);

}  // namespace
