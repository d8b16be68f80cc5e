// BLAKE2b state logic: parameter block, key block, buffering, counter and flags. The mixing itself
// is behind compress.h.
#include <cassert>
#include <cstring>

#include "blake2/blake2.h"
#include "blake2/compress.h"

namespace blakekit::blake2 {

void setLeafLength(Blake2bParamBlock& block, std::uint32_t length) {
  detail::store32(block.leaf_length, length);
}

void setNodeOffset(Blake2bParamBlock& block, std::uint64_t offset) {
  detail::store64(block.node_offset, offset);
}

namespace detail {

// Absorbs no key even when key_length is nonzero: the length only enters the chain value here, and
// the caller must buffer the key block afterwards, as init does.
void initNode(Blake2bState& state, const Blake2bParamBlock& block, bool last_node) {
  assert(block.digest_length >= 1 && block.digest_length <= kBlake2bOutBytes);
  assert(block.key_length <= kBlake2bKeyBytes);
  std::uint8_t bytes[sizeof block];
  std::memcpy(bytes, &block, sizeof block);
  // The reset comes before the fields are filled in. It also zeroes buf, which init relies on to
  // pad a short key.
  state = Blake2bState{};
  for (std::size_t i = 0; i < 8; ++i) state.h[i] = kBlake2bIv[i] ^ load64(bytes + 8 * i);
  state.digest_length = block.digest_length;
  state.last_node = last_node;
}

}  // namespace detail

void init(Blake2bState& state, const Blake2bParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node) {
  assert(key.size() == block.key_length);
  detail::initNode(state, block, last_node);
  if (!key.empty()) {
    // Held back like any block: with no message after it, the key block is the final one.
    std::memcpy(state.buf, key.data(), key.size());
    // The block counts as full whatever the key's size: a 3-byte key is followed by 125 zero
    // bytes.
    state.buffered = kBlake2bBlockBytes;
  }
}

void init(Blake2bState& state) {
  init(state, Blake2bParamBlock{}, {});
}

void update(Blake2bState& state, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  if (left == 0) return;

  // Compress only what is known not to be the last block: a block goes once a byte follows it.
  const std::size_t room = kBlake2bBlockBytes - state.buffered;
  // Strictly greater, so a block that exactly fills stays held. From an empty state, 256 bytes
  // compress one block and hold 128; 300 bytes compress two and hold 44. After a key block room is
  // 0, and the first message byte pushes the key block out.
  if (left > room) {
    if (state.buffered != 0) {
      std::memcpy(state.buf + state.buffered, in, room);
      detail::addToCounter<std::uint64_t>(state.t, kBlake2bBlockBytes);
      detail::blake2bCompress(state.h, state.buf, state.t[0], state.t[1], 0, 0);
      state.buffered = 0;
      in += room;
      left -= room;
    }
    while (left > kBlake2bBlockBytes) {
      // The counter moves first because the compression takes the total including its own block.
      detail::addToCounter<std::uint64_t>(state.t, kBlake2bBlockBytes);
      detail::blake2bCompress(state.h, in, state.t[0], state.t[1], 0, 0);
      in += kBlake2bBlockBytes;
      left -= kBlake2bBlockBytes;
    }
  }
  // Between 1 and 128 bytes remain and they fit behind what is buffered.
  std::memcpy(state.buf + state.buffered, in, left);
  state.buffered += static_cast<std::uint32_t>(left);
}

void finalize(const Blake2bState& state, std::span<std::uint8_t> out) {
  assert(out.size() >= state.digest_length);
  std::uint64_t h[8];
  std::memcpy(h, state.h, sizeof h);
  std::uint64_t t[2] = {state.t[0], state.t[1]};
  // Counts only the buffered bytes, not the zero padding added below.
  detail::addToCounter<std::uint64_t>(t, state.buffered);

  // A fresh zeroed block is needed because buf can still hold bytes of an earlier block beyond
  // buffered.
  std::uint8_t block[kBlake2bBlockBytes] = {};
  std::memcpy(block, state.buf, state.buffered);
  detail::blake2bCompress(h, block, t[0], t[1], ~std::uint64_t{0},
                          state.last_node ? ~std::uint64_t{0} : 0);

  // All eight words are written out first, since digest_length may end inside a word: 20 bytes
  // take two and a half.
  std::uint8_t digest[kBlake2bOutBytes];
  for (std::size_t i = 0; i < 8; ++i) detail::store64(digest + 8 * i, h[i]);
  std::memcpy(out.data(), digest, state.digest_length);
}

std::size_t digestLength(const Blake2bState& state) {
  return state.digest_length;
}

void blake2b(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2bOutBytes> out) {
  Blake2bState state;
  init(state);
  update(state, message);
  finalize(state, out);
}

}  // namespace blakekit::blake2
