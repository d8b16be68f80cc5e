// Streaming: however a message is cut into updates, the digest is that of the whole message, for
// all four variants, keyed and unkeyed, at several digest lengths. The lengths and cuts gather
// around the places where the buffering decides something: the block, and for the tree modes the
// stride (4 x 128 / 8 x 64 bytes) and the held-back tail (a stride plus all but one block).
// Also: finalize leaves the state as it was, and copying a state forks the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "blake2/blake2.h"

namespace {

using namespace blakekit::blake2;
using Bytes = std::vector<std::uint8_t>;

// kStride/kHeld: for the sequential variants the block itself, the only boundary they have.
struct Blake2b {
  using State = Blake2bState;
  static constexpr std::size_t kOut = kBlake2bOutBytes, kKey = kBlake2bKeyBytes,
                               kBlock = kBlake2bBlockBytes;
  static constexpr std::size_t kStride = kBlock, kHeld = kBlock;
  static void start(State& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
    Blake2bParamBlock block;
    block.digest_length = digest_length;
    block.key_length = static_cast<std::uint8_t>(key.size());
    init(state, block, key);
  }
  static void oneShot(std::span<const std::uint8_t> m, Bytes& out) {
    blake2b(m, std::span<std::uint8_t, kOut>(out));
  }
};

struct Blake2s {
  using State = Blake2sState;
  static constexpr std::size_t kOut = kBlake2sOutBytes, kKey = kBlake2sKeyBytes,
                               kBlock = kBlake2sBlockBytes;
  static constexpr std::size_t kStride = kBlock, kHeld = kBlock;
  static void start(State& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
    Blake2sParamBlock block;
    block.digest_length = digest_length;
    block.key_length = static_cast<std::uint8_t>(key.size());
    init(state, block, key);
  }
  static void oneShot(std::span<const std::uint8_t> m, Bytes& out) {
    blake2s(m, std::span<std::uint8_t, kOut>(out));
  }
};

struct Blake2bp {
  using State = Blake2bpState;
  using Leaf = Blake2bState;
  using LeafBlock = Blake2bParamBlock;
  static constexpr std::size_t kOut = kBlake2bOutBytes, kKey = kBlake2bKeyBytes,
                               kBlock = kBlake2bBlockBytes;
  static constexpr std::size_t kLeaves = kBlake2bpLeaves;
  static constexpr std::size_t kStride = kBlake2bpStrideBytes, kHeld = kBlake2bpHeldBytes;
  static void start(State& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
    init(state, digest_length, key);
  }
  static void oneShot(std::span<const std::uint8_t> m, Bytes& out) {
    blake2bp(m, std::span<std::uint8_t, kOut>(out));
  }
};

struct Blake2sp {
  using State = Blake2spState;
  using Leaf = Blake2sState;
  using LeafBlock = Blake2sParamBlock;
  static constexpr std::size_t kOut = kBlake2sOutBytes, kKey = kBlake2sKeyBytes,
                               kBlock = kBlake2sBlockBytes;
  static constexpr std::size_t kLeaves = kBlake2spLeaves;
  static constexpr std::size_t kStride = kBlake2spStrideBytes, kHeld = kBlake2spHeldBytes;
  static void start(State& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
    init(state, digest_length, key);
  }
  static void oneShot(std::span<const std::uint8_t> m, Bytes& out) {
    blake2sp(m, std::span<std::uint8_t, kOut>(out));
  }
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  return out;
}

struct Config {
  std::uint8_t digest_length;
  Bytes key;
};

template <typename V>
std::vector<Config> configs() {
  return {
      {static_cast<std::uint8_t>(V::kOut), {}},
      {static_cast<std::uint8_t>(V::kOut), pattern(V::kKey, 101)},
      {1, pattern(1, 17)},
      {static_cast<std::uint8_t>(V::kOut / 2 + 1), pattern(V::kKey - 1, 55)},
  };
}

template <typename V>
Bytes digestOf(const typename V::State& state) {
  Bytes out(digestLength(state));
  finalize(state, out);
  return out;
}

template <typename V>
Bytes digestInPieces(const Config& cfg, std::span<const std::uint8_t> message,
                     const std::vector<std::size_t>& pieces) {
  typename V::State state;
  V::start(state, cfg.digest_length, cfg.key);
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    update(state, message.subspan(at, n));
    at += n;
  }
  return digestOf<V>(state);
}

template <typename V>
Bytes digestWhole(const Config& cfg, std::span<const std::uint8_t> message) {
  return digestInPieces<V>(cfg, message, {message.size()});
}

// Message lengths at and around every boundary the buffering knows of.
template <typename V>
std::vector<std::size_t> boundaryLengths() {
  std::set<std::size_t> lengths = {0, 1};
  for (std::size_t edge : {V::kBlock, 2 * V::kBlock, V::kStride, 2 * V::kStride, V::kHeld,
                           V::kHeld + V::kStride, 2 * V::kHeld, 3 * V::kStride + V::kHeld}) {
    lengths.insert({edge - 1, edge, edge + 1});
  }
  return {lengths.begin(), lengths.end()};
}

template <typename V>
class Blake2Streaming : public testing::Test {};

using Variants = testing::Types<Blake2b, Blake2s, Blake2bp, Blake2sp>;
class VariantNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, Blake2b>) return "blake2b";
    if (std::is_same_v<T, Blake2s>) return "blake2s";
    if (std::is_same_v<T, Blake2bp>) return "blake2bp";
    return "blake2sp";
  }
};
TYPED_TEST_SUITE(Blake2Streaming, Variants, VariantNames);

TYPED_TEST(Blake2Streaming, EveryPieceSize) {
  using V = TypeParam;
  // Long enough that every piece size below cuts it several times, across strides and tails.
  const Bytes message = pattern(2 * V::kHeld + V::kStride + V::kBlock + 3, 3);
  for (const Config& cfg : configs<V>()) {
    const Bytes want = digestWhole<V>(cfg, message);
    for (std::size_t size = 1; size <= V::kHeld + V::kStride + V::kBlock + 1; ++size) {
      std::vector<std::size_t> pieces(message.size() / size, size);
      if (message.size() % size != 0) pieces.push_back(message.size() % size);
      ASSERT_EQ(digestInPieces<V>(cfg, message, pieces), want)
          << "digest length " << int{cfg.digest_length} << ", key " << cfg.key.size()
          << ", piece size " << size;
    }
  }
}

TYPED_TEST(Blake2Streaming, RandomPiecesAtBoundaryLengths) {
  using V = TypeParam;
  std::mt19937 rng(20240611);  // fixed: a failure must reproduce
  for (const Config& cfg : configs<V>()) {
    for (std::size_t length : boundaryLengths<V>()) {
      const Bytes message = pattern(length, static_cast<std::uint8_t>(length));
      const Bytes want = digestWhole<V>(cfg, message);
      if (cfg.key.empty() && cfg.digest_length == V::kOut) {
        Bytes one_shot(V::kOut);
        V::oneShot(message, one_shot);
        EXPECT_EQ(one_shot, want) << "one-shot, length " << length;
      }
      for (int round = 0; round < 16; ++round) {
        // Pieces from empty to past a held-back tail; raw engine output, since the standard
        // distributions may differ between library implementations.
        std::vector<std::size_t> pieces;
        for (std::size_t left = length; left > 0;) {
          const std::size_t n = std::min<std::size_t>(left, rng() % (V::kHeld + V::kStride + 2));
          pieces.push_back(n);
          left -= n;
        }
        if (rng() % 2 != 0)
          pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(rng() % (pieces.size() + 1)),
                        0);
        ASSERT_EQ(digestInPieces<V>(cfg, message, pieces), want)
            << "length " << length << ", digest length " << int{cfg.digest_length} << ", key "
            << cfg.key.size() << ", pieces " << testing::PrintToString(pieces);
      }
    }
  }
}

TYPED_TEST(Blake2Streaming, FinalizeLeavesTheStreamAlone) {
  using V = TypeParam;
  for (const Config& cfg : configs<V>()) {
    for (std::size_t length : boundaryLengths<V>()) {
      const Bytes prefix = pattern(length, 9);
      const Bytes suffix = pattern(V::kStride + 5, 200);
      Bytes joined = prefix;
      joined.insert(joined.end(), suffix.begin(), suffix.end());

      typename V::State state;
      V::start(state, cfg.digest_length, cfg.key);
      update(state, prefix);
      const Bytes first = digestOf<V>(state);
      EXPECT_EQ(digestOf<V>(state), first) << "second finalize, length " << length;
      EXPECT_EQ(first, digestWhole<V>(cfg, prefix)) << "length " << length;

      // A copy is an independent stream: feeding one leaves the other at the prefix.
      const typename V::State fork = state;
      update(state, suffix);
      EXPECT_EQ(digestOf<V>(state), digestWhole<V>(cfg, joined))
          << "finalize, update, finalize; length " << length;
      EXPECT_EQ(digestOf<V>(fork), first) << "fork, length " << length;
    }
  }
}

// The tree modes against their definition, assembled from the sequential hash: leaf i takes
// blocks i, i + leaves, ... and the root hashes the leaves' full-length outputs. This reaches
// message lengths far past the known-answer files, where the lockstep strides and the held-back
// tail do their work. Unkeyed and at full digest length only: the public sequential API cannot
// make a root whose block names a key length without hashing a key, nor a leaf that outputs more
// than its block's digest length (params.json covers keyed and short tree digests).
template <typename V>
class Blake2TreeByDefinition : public testing::Test {};

using TreeVariants = testing::Types<Blake2bp, Blake2sp>;
TYPED_TEST_SUITE(Blake2TreeByDefinition, TreeVariants, VariantNames);

template <typename V>
Bytes treeFromLeaves(std::span<const std::uint8_t> message) {
  typename V::LeafBlock block;
  block.fanout = static_cast<std::uint8_t>(V::kLeaves);
  block.depth = 2;
  block.inner_length = static_cast<std::uint8_t>(V::kOut);

  Bytes leaf_outputs;
  for (std::size_t i = 0; i < V::kLeaves; ++i) {
    setNodeOffset(block, i);
    typename V::Leaf leaf;
    init(leaf, block, {}, /*last_node=*/i == V::kLeaves - 1);
    for (std::size_t at = i * V::kBlock; at < message.size(); at += V::kStride) {
      update(leaf, message.subspan(at, std::min(V::kBlock, message.size() - at)));
    }
    Bytes out(V::kOut);
    finalize(leaf, out);
    leaf_outputs.insert(leaf_outputs.end(), out.begin(), out.end());
  }

  setNodeOffset(block, 0);
  block.node_depth = 1;
  typename V::Leaf root;
  init(root, block, {}, /*last_node=*/true);
  update(root, leaf_outputs);
  Bytes out(V::kOut);
  finalize(root, out);
  return out;
}

TYPED_TEST(Blake2TreeByDefinition, MatchesLeavesAssembledByHand) {
  using V = TypeParam;
  std::vector<std::size_t> lengths = boundaryLengths<V>();
  lengths.push_back(10 * V::kStride + 3 * V::kBlock + 7);
  for (std::size_t length : lengths) {
    const Bytes message = pattern(length, 77);
    typename V::State state;
    init(state);
    update(state, message);
    EXPECT_EQ(digestOf<V>(state), treeFromLeaves<V>(message)) << "length " << length;
  }
}

}  // namespace
