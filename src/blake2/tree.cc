// BLAKE2bp and BLAKE2sp as the BLAKE2 reference package builds them: L leaves of the sequential
// variant (four BLAKE2b leaves, or eight BLAKE2s ones; fanout L, depth 2, inner length the full
// digest, node offset = leaf index) take the message's blocks in turn, and a root (node depth 1)
// hashes their L full-length outputs. Every node's parameter block carries the requested digest
// length and the key length; each leaf absorbs the key block, the root does not.
//
// The leaves advance in lockstep, one stride of L blocks at a time, straight from the caller's
// bytes, so a kernel can run the leaves side by side. A stride is compressed only when every leaf
// has input after it (the last leaf's next block starts L - 1 blocks beyond the stride), since each
// leaf's last block needs the final flag. The rest waits in the state's buffer until finalisation
// deals it to the leaves.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "blake2/blake2.h"
#include "blake2/compress.h"
#include "blake2/sequential.h"

namespace blakekit::blake2 {
namespace {

template <typename T>
struct Tree {
  using Leaf = typename T::Leaf;
  using Node = detail::Sequential<Leaf>;
  using Word = typename Leaf::Word;
  using State = typename T::State;
  using LeafState = typename Leaf::State;
  using ParamBlock = typename Leaf::ParamBlock;
  static constexpr std::size_t kLeaves = T::kLeaves;
  static constexpr std::size_t kBlock = Leaf::kBlockBytes;
  static constexpr std::size_t kStride = T::kStrideBytes;
  static constexpr std::size_t kHeld = T::kHeldBytes;
  static constexpr std::size_t kOut = Leaf::kOutBytes;
  static_assert(kStride == kLeaves * kBlock);
  static_assert(kHeld == kStride + (kLeaves - 1) * kBlock);

  static ParamBlock nodeBlock(std::uint8_t digest_length, std::uint8_t key_length) {
    ParamBlock block;
    block.digest_length = digest_length;
    block.key_length = key_length;
    block.fanout = kLeaves;
    block.depth = 2;
    block.inner_length = kOut;
    return block;
  }

  // A keyed leaf holds its key block back, as it could be the leaf's only block. Before the first
  // stride it is known not to be, and goes like any other block, so that the leaves' own buffers
  // are empty and their counters equal from then on.
  static void releaseKeyBlocks(State& state) {
    for (LeafState& leaf : state.leaves) {
      if (leaf.buffered == 0) continue;
      assert(leaf.buffered == kBlock && leaf.t[0] == 0 && leaf.t[1] == 0);
      leaf.t[0] = kBlock;
      Leaf::compress(leaf.h, leaf.buf, leaf.t[0], leaf.t[1], 0, 0);
      leaf.buffered = 0;
    }
  }

  // All of them in one call, so that a kernel can keep the chains in registers throughout.
  static void absorbStrides(State& state, const detail::StrideRuns& strides) {
    Word* chains[kLeaves];
    for (std::size_t i = 0; i < kLeaves; ++i) chains[i] = state.leaves[i].h;
    Word t[2] = {state.leaves[0].t[0], state.leaves[0].t[1]};
    T::compressStrides(chains, strides, t[0], t[1]);
    detail::addToCounter(t, static_cast<std::uint64_t>(strides.count()) * kBlock);
    for (LeafState& leaf : state.leaves) {
      leaf.t[0] = t[0];
      leaf.t[1] = t[1];
    }
  }

  static void init(State& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
    assert(digest_length >= 1 && digest_length <= kOut);
    assert(key.size() <= Leaf::kKeyBytes);
    const auto key_length = static_cast<std::uint8_t>(key.size());
    LeafState& first = state.leaves[0];
    Node::init(first, nodeBlock(digest_length, key_length), key, false);
    // The block carries the requested length, but a leaf hands the root its whole inner digest.
    first.digest_length = kOut;
    // The leaves' parameter blocks differ only in the node offset, the leaf's index (less than
    // 256), whose low byte falls inside one word of the block: each leaf is the first one with the
    // index XORed into that word of its chain.
    constexpr std::size_t kOffsetByte = offsetof(ParamBlock, node_offset);
    constexpr std::size_t kOffsetWord = kOffsetByte / sizeof(Word);
    constexpr std::size_t kOffsetShift = 8 * (kOffsetByte % sizeof(Word));
    static_assert(kLeaves <= 256 && kOffsetShift + 8 <= 8 * sizeof(Word));
    for (std::size_t i = 1; i < kLeaves; ++i) {
      state.leaves[i] = first;
      state.leaves[i].h[kOffsetWord] ^= static_cast<Word>(i) << kOffsetShift;
    }
    state.leaves[kLeaves - 1].last_node = true;
    state.buffered = 0;
    state.digest_length = digest_length;
    state.key_length = key_length;
  }

  static void update(State& state, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    const std::size_t buffered = state.buffered;
    if (left <= kHeld - buffered) {
      if (left != 0) std::memcpy(state.buf + buffered, in, left);
      state.buffered = static_cast<std::uint32_t>(buffered + left);
      return;
    }

    // Every stride that leaves at most kHeld bytes behind. The buffered bytes come first: the
    // strides they begin (one or two) are completed from the caller's bytes in the buffer, and go
    // in the same kernel call as the caller's own strides, which are read where they are.
    releaseKeyBlocks(state);
    const std::size_t nstrides = (buffered + left - kHeld + kStride - 1) / kStride;
    const std::size_t from_buffer = std::min(nstrides, (buffered + kStride - 1) / kStride);
    static_assert(sizeof state.buf >= (kHeld + kStride - 1) / kStride * kStride);
    // Less than `left`: the strides absorbed end more than kHeld - kStride bytes before the input.
    const std::size_t fill =
        from_buffer * kStride > buffered ? from_buffer * kStride - buffered : 0;
    if (fill != 0) std::memcpy(state.buf + buffered, in, fill);
    const std::size_t from_input = nstrides - from_buffer;
    absorbStrides(state, {state.buf, from_buffer, in + fill, from_input});
    in += fill + from_input * kStride;
    left -= fill + from_input * kStride;

    // What the buffer still holds (only when it began more strides than could go, so that none of
    // the caller's went) moves to the front, and the rest of the caller's bytes follow it.
    const std::size_t kept =
        buffered > from_buffer * kStride ? buffered - from_buffer * kStride : 0;
    if (kept != 0) std::memmove(state.buf, state.buf + from_buffer * kStride, kept);
    if (left != 0) std::memcpy(state.buf + kept, in, left);
    state.buffered = static_cast<std::uint32_t>(kept + left);
  }

  // The leaves' digests: each leaf's blocks still to come (its held key block, then its share of
  // the tail, blocks i and i + L of the buffer as far as they exist) go through the lane kernel a
  // block per leaf at a time, each leaf with its own counter and flags; a leaf with nothing left
  // for a pass keeps its chain. A leaf always has its final block: one stride is absorbed only
  // while every leaf has input after it, and a leaf with no input at all finishes an empty block.
  static void finishLeaves(const State& state, std::uint8_t digests[kLeaves][kOut]) {
    static constexpr std::uint8_t kEmptyBlock[kBlock] = {};
    constexpr std::size_t kMaxBlocks = 1 + (kHeld + kStride - 1) / kStride;  // key block + tail
    struct Remaining {
      const std::uint8_t* block[kMaxBlocks];
      std::size_t length[kMaxBlocks];
      std::size_t count = 0;
    };
    Remaining remaining[kLeaves];
    Word chains[kLeaves][8];
    Word counters[kLeaves][2];
    std::size_t passes = 1;
    for (std::size_t i = 0; i < kLeaves; ++i) {
      const LeafState& leaf = state.leaves[i];
      std::memcpy(chains[i], leaf.h, sizeof chains[i]);
      counters[i][0] = leaf.t[0];
      counters[i][1] = leaf.t[1];
      Remaining& left = remaining[i];
      if (leaf.buffered != 0) {
        left.block[left.count] = leaf.buf;
        left.length[left.count++] = leaf.buffered;
      }
      for (std::size_t at = i * kBlock; at < state.buffered; at += kStride) {
        left.block[left.count] = state.buf + at;
        left.length[left.count++] = std::min(kBlock, state.buffered - at);
      }
      if (left.count == 0) {
        left.block[0] = kEmptyBlock;
        left.length[0] = 0;
        left.count = 1;
      }
      passes = std::max(passes, left.count);
    }

    alignas(64) std::uint8_t padded[kLeaves][kBlock];
    Word* chain_of[kLeaves];
    for (std::size_t i = 0; i < kLeaves; ++i) chain_of[i] = chains[i];
    for (std::size_t pass = 0; pass < passes; ++pass) {
      detail::LeafBlocks<Word, kLeaves> leaves;
      for (std::size_t i = 0; i < kLeaves; ++i) {
        const Remaining& left = remaining[i];
        if (pass >= left.count) {
          leaves.block[i] = kEmptyBlock;
          leaves.t0[i] = leaves.t1[i] = leaves.f0[i] = leaves.f1[i] = leaves.take[i] = 0;
          continue;
        }
        const bool final = pass + 1 == left.count;
        const std::size_t length = left.length[pass];
        detail::addToCounter(counters[i], length);
        leaves.block[i] = left.block[pass];
        if (length < kBlock) {
          std::memset(padded[i], 0, kBlock);
          std::memcpy(padded[i], left.block[pass], length);
          leaves.block[i] = padded[i];
        }
        leaves.t0[i] = counters[i][0];
        leaves.t1[i] = counters[i][1];
        leaves.f0[i] = final ? ~Word{0} : 0;
        leaves.f1[i] = final && state.leaves[i].last_node ? ~Word{0} : 0;
        leaves.take[i] = ~Word{0};
      }
      T::compressLeafBlocks(chain_of, leaves);
    }
    for (std::size_t i = 0; i < kLeaves; ++i) {
      for (std::size_t w = 0; w < 8; ++w)
        detail::storeLe(digests[i] + sizeof(Word) * w, chains[i][w]);
    }
  }

  static void finalize(const State& state, std::span<std::uint8_t> out) {
    assert(out.size() >= state.digest_length);
    std::uint8_t leaf_digests[kLeaves][kOut];
    finishLeaves(state, leaf_digests);

    ParamBlock block = nodeBlock(state.digest_length, state.key_length);
    block.node_depth = 1;
    LeafState root;
    Node::start(root, block, true);
    Node::update(root, std::span(&leaf_digests[0][0], sizeof leaf_digests));
    Node::finalize(root, out);
  }

  static void hash(std::span<const std::uint8_t> message, std::span<std::uint8_t, kOut> out) {
    State state;
    init(state, kOut, {});
    update(state, message);
    finalize(state, out);
  }
};

using Bp = Tree<detail::Blake2bpTraits>;
using Sp = Tree<detail::Blake2spTraits>;

}  // namespace

// ---- BLAKE2bp ----

void init(Blake2bpState& state) {
  Bp::init(state, kBlake2bOutBytes, {});
}
void init(Blake2bpState& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
  Bp::init(state, digest_length, key);
}
void update(Blake2bpState& state, std::span<const std::uint8_t> bytes) {
  Bp::update(state, bytes);
}
void finalize(const Blake2bpState& state, std::span<std::uint8_t> out) {
  Bp::finalize(state, out);
}
std::size_t digestLength(const Blake2bpState& state) {
  return state.digest_length;
}
void blake2bp(std::span<const std::uint8_t> message,
              std::span<std::uint8_t, kBlake2bOutBytes> out) {
  Bp::hash(message, out);
}

// ---- BLAKE2sp ----

void init(Blake2spState& state) {
  Sp::init(state, kBlake2sOutBytes, {});
}
void init(Blake2spState& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
  Sp::init(state, digest_length, key);
}
void update(Blake2spState& state, std::span<const std::uint8_t> bytes) {
  Sp::update(state, bytes);
}
void finalize(const Blake2spState& state, std::span<std::uint8_t> out) {
  Sp::finalize(state, out);
}
std::size_t digestLength(const Blake2spState& state) {
  return state.digest_length;
}
void blake2sp(std::span<const std::uint8_t> message,
              std::span<std::uint8_t, kBlake2sOutBytes> out) {
  Sp::hash(message, out);
}

}  // namespace blakekit::blake2
