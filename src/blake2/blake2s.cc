// BLAKE2s state logic: parameter block, key block, buffering, counter and flags. The mixing itself
// is behind compress.h.
#include <cassert>
#include <cstring>

#include "blake2/blake2.h"
#include "blake2/compress.h"

namespace blakekit::blake2 {

void setLeafLength(Blake2sParamBlock& block, std::uint32_t length) {
  detail::store32(block.leaf_length, length);
}

// Stores the offset low byte first, filling exactly the width of the field; bits above that width
// are dropped.
void setNodeOffset(Blake2sParamBlock& block, std::uint64_t offset) {
  for (std::size_t i = 0; i < sizeof block.node_offset; ++i) {
    block.node_offset[i] = static_cast<std::uint8_t>(offset >> (8 * i));
  }
}

namespace detail {

void initNode(Blake2sState& state, const Blake2sParamBlock& block, bool last_node) {
  assert(block.digest_length >= 1 && block.digest_length <= kBlake2sOutBytes);
  assert(block.key_length <= kBlake2sKeyBytes);
  std::uint8_t bytes[sizeof block];
  std::memcpy(bytes, &block, sizeof block);
  // Clears the counter and buffer too, so a reused state carries nothing over. init relies on the
  // zeroed buffer to pad a short key to a full block.
  state = Blake2sState{};
  for (std::size_t i = 0; i < 8; ++i) state.h[i] = kBlake2sIv[i] ^ load32(bytes + 4 * i);
  state.digest_length = block.digest_length;
  state.last_node = last_node;
}

}  // namespace detail

void init(Blake2sState& state, const Blake2sParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node) {
  // The key length is mixed into h through the parameter block, so it must agree with the bytes
  // buffered below.
  assert(key.size() == block.key_length);
  detail::initNode(state, block, last_node);
  if (!key.empty()) {
    // Held back like any block: with no message after it, the key block is the final one.
    std::memcpy(state.buf, key.data(), key.size());
    state.buffered = kBlake2sBlockBytes;
  }
}

void init(Blake2sState& state) {
  init(state, Blake2sParamBlock{}, {});
}

void update(Blake2sState& state, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  // An empty span may have a null data pointer, which must not reach memcpy.
  if (left == 0) return;

  // Compress only what is known not to be the last block: a block goes once a byte follows it.
  const std::size_t room = kBlake2sBlockBytes - state.buffered;
  // Strictly greater: 64 bytes into an empty state just fill the buffer, while 65 compress one
  // block and leave 1. With a full buffer room is 0, so the next byte alone triggers the
  // compression.
  if (left > room) {
    if (state.buffered != 0) {
      std::memcpy(state.buf + state.buffered, in, room);
      // The counter includes the block being compressed, so it advances first.
      detail::addToCounter<std::uint32_t>(state.t, kBlake2sBlockBytes);
      detail::blake2sCompress(state.h, state.buf, state.t[0], state.t[1], 0, 0);
      state.buffered = 0;
      in += room;
      left -= room;
    }
    // Full blocks are compressed straight from the input; stopping at 64 or fewer leaves 1 to 64
    // bytes for the buffer.
    while (left > kBlake2sBlockBytes) {
      detail::addToCounter<std::uint32_t>(state.t, kBlake2sBlockBytes);
      detail::blake2sCompress(state.h, in, state.t[0], state.t[1], 0, 0);
      in += kBlake2sBlockBytes;
      left -= kBlake2sBlockBytes;
    }
  }
  std::memcpy(state.buf + state.buffered, in, left);
  state.buffered += static_cast<std::uint32_t>(left);
}

// Works on copies of the chain and counter, so the state can still be updated or finalized again.
void finalize(const Blake2sState& state, std::span<std::uint8_t> out) {
  assert(out.size() >= state.digest_length);
  std::uint32_t h[8];
  std::memcpy(h, state.h, sizeof h);
  std::uint32_t t[2] = {state.t[0], state.t[1]};
  // Counts only buffered bytes, not the zero padding: an unkeyed 3-byte message ends with a
  // counter of 3.
  detail::addToCounter<std::uint32_t>(t, state.buffered);

  std::uint8_t block[kBlake2sBlockBytes] = {};
  std::memcpy(block, state.buf, state.buffered);
  detail::blake2sCompress(h, block, t[0], t[1], ~std::uint32_t{0},
                          state.last_node ? ~std::uint32_t{0} : 0);

  // digest_length need not be a multiple of 4, so all eight words are written here and the result
  // is cut to length.
  std::uint8_t digest[kBlake2sOutBytes];
  for (std::size_t i = 0; i < 8; ++i) detail::store32(digest + 4 * i, h[i]);
  std::memcpy(out.data(), digest, state.digest_length);
}

std::size_t digestLength(const Blake2sState& state) {
  return state.digest_length;
}

void blake2s(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2sOutBytes> out) {
  Blake2sState state;
  init(state);
  update(state, message);
  finalize(state, out);
}

}  // namespace blakekit::blake2
