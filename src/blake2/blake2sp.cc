// BLAKE2sp as the BLAKE2 reference package builds it: eight BLAKE2s leaves (fanout 8, depth 2,
// inner length 32, node offset = leaf index) take the message's blocks in turn, and a root (node
// depth 1) hashes their eight full 32-byte outputs. Every node's parameter block carries the
// requested digest length and the key length; each leaf absorbs the key block, the root does not.
//
// The leaves advance in lockstep, one stride of eight blocks at a time, straight from the caller's
// bytes, so a kernel can run the eight leaves side by side. A stride is compressed only when every
// leaf has input after it (the last leaf's next block starts seven blocks beyond the stride), since
// each leaf's last block needs the final flag. The rest waits in the state's buffer until
// finalisation deals it to the leaves.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "blake2/blake2.h"
#include "blake2/compress.h"

namespace blakekit::blake2 {
namespace {

constexpr std::size_t kLeaves = kBlake2spLeaves;
constexpr std::size_t kBlock = kBlake2sBlockBytes;
constexpr std::size_t kStride = kBlake2spStrideBytes;
constexpr std::size_t kHeld = kBlake2spHeldBytes;
static_assert(kHeld == kStride + (kLeaves - 1) * kBlock);

Blake2sParamBlock nodeBlock(std::uint8_t digest_length, std::uint8_t key_length) {
  Blake2sParamBlock block;
  block.digest_length = digest_length;
  block.key_length = key_length;
  block.fanout = kLeaves;
  block.depth = 2;
  block.inner_length = kBlake2sOutBytes;
  return block;
}

// A keyed leaf holds its key block back, as it could be the leaf's only block. Before the first
// stride it is known not to be, and goes like any other block, so that the leaves' own buffers are
// empty and their counters equal from then on.
void releaseKeyBlocks(Blake2spState& state) {
  for (Blake2sState& leaf : state.leaves) {
    if (leaf.buffered == 0) continue;
    assert(leaf.buffered == kBlock && leaf.t[0] == 0 && leaf.t[1] == 0);
    leaf.t[0] = kBlock;
    detail::blake2sCompress(leaf.h, leaf.buf, leaf.t[0], leaf.t[1], 0, 0);
    leaf.buffered = 0;
  }
}

void absorbStride(Blake2spState& state, const std::uint8_t* stride) {
  std::uint32_t t[2] = {state.leaves[0].t[0], state.leaves[0].t[1]};
  detail::addToCounter<std::uint32_t>(t, kBlock);
  std::uint32_t* chains[kLeaves];
  for (std::size_t i = 0; i < kLeaves; ++i) chains[i] = state.leaves[i].h;
  detail::blake2sCompressStride(chains, stride, t[0], t[1]);
  for (Blake2sState& leaf : state.leaves) {
    leaf.t[0] = t[0];
    leaf.t[1] = t[1];
  }
}

}  // namespace

void init(Blake2spState& state, std::uint8_t digest_length, std::span<const std::uint8_t> key) {
  assert(digest_length >= 1 && digest_length <= kBlake2sOutBytes);
  assert(key.size() <= kBlake2sKeyBytes);
  const auto key_length = static_cast<std::uint8_t>(key.size());
  Blake2sParamBlock block = nodeBlock(digest_length, key_length);
  for (std::size_t i = 0; i < kLeaves; ++i) {
    setNodeOffset(block, i);
    init(state.leaves[i], block, key, i == kLeaves - 1);
    // The block carries the requested length, but a leaf hands the root its whole inner digest.
    state.leaves[i].digest_length = kBlake2sOutBytes;
  }
  state.buffered = 0;
  state.digest_length = digest_length;
  state.key_length = key_length;
}

void init(Blake2spState& state) {
  init(state, kBlake2sOutBytes, {});
}

void update(Blake2spState& state, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  if (state.buffered + left <= kHeld) {
    if (left != 0) std::memcpy(state.buf + state.buffered, in, left);
    state.buffered += static_cast<std::uint32_t>(left);
    return;
  }

  // More than kHeld bytes are pending, so at least the first pending stride can go.
  releaseKeyBlocks(state);
  if (state.buffered >= kStride) {
    absorbStride(state, state.buf);
    state.buffered -= kStride;
    std::memmove(state.buf, state.buf + kStride, state.buffered);
    if (state.buffered + left <= kHeld) {
      std::memcpy(state.buf + state.buffered, in, left);
      state.buffered += static_cast<std::uint32_t>(left);
      return;
    }
  }
  if (state.buffered != 0) {
    // Less than a stride is buffered and more than kHeld bytes are pending: complete the stride.
    const std::size_t fill = kStride - state.buffered;
    std::memcpy(state.buf + state.buffered, in, fill);
    in += fill;
    left -= fill;
    absorbStride(state, state.buf);
    state.buffered = 0;
  }
  while (left > kHeld) {
    absorbStride(state, in);
    in += kStride;
    left -= kStride;
  }
  std::memcpy(state.buf, in, left);
  state.buffered = static_cast<std::uint32_t>(left);
}

void finalize(const Blake2spState& state, std::span<std::uint8_t> out) {
  assert(out.size() >= state.digest_length);
  std::uint8_t leaf_digests[kLeaves][kBlake2sOutBytes];
  for (std::size_t i = 0; i < kLeaves; ++i) {
    // Leaf i's share of the tail: blocks i and i + 8 of the buffer, as far as they exist.
    Blake2sState leaf = state.leaves[i];
    for (std::size_t at = i * kBlock; at < state.buffered; at += kStride) {
      update(leaf, std::span(state.buf + at, std::min(kBlock, state.buffered - at)));
    }
    finalize(leaf, leaf_digests[i]);
  }

  Blake2sParamBlock block = nodeBlock(state.digest_length, state.key_length);
  block.node_depth = 1;
  Blake2sState root;
  detail::initNode(root, block, true);
  update(root, std::span(&leaf_digests[0][0], sizeof leaf_digests));
  finalize(root, out);
}

std::size_t digestLength(const Blake2spState& state) {
  return state.digest_length;
}

void blake2sp(std::span<const std::uint8_t> message,
              std::span<std::uint8_t, kBlake2sOutBytes> out) {
  Blake2spState state;
  init(state);
  update(state, message);
  finalize(state, out);
}

}  // namespace blakekit::blake2
