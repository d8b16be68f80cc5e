// Internal to src/blake2: the state logic of one BLAKE2 node (parameter block, key block, buffering
// of the last block, counter and flags), written once over a variant's traits (compress.h). The
// public BLAKE2b and BLAKE2s functions are this, and so are the tree modes' leaves and roots.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "blake2/blake2.h"
#include "blake2/compress.h"

namespace blakekit::blake2::detail {

template <typename V>
struct Sequential {
  using Word = typename V::Word;
  using State = typename V::State;
  using ParamBlock = typename V::ParamBlock;
  static constexpr std::size_t kBlock = V::kBlockBytes;
  static constexpr Word kAllOnes = ~Word{0};
  // The parameter block is XORed into the IV word by word.
  static_assert(sizeof(ParamBlock) == sizeof V::kIv);

  // Starts a node from its parameter block without absorbing a key. The tree roots need this: their
  // block names the key length, yet only the leaves hash the key.
  static void start(State& state, const ParamBlock& block, bool last_node) {
    assert(block.digest_length >= 1 && block.digest_length <= V::kOutBytes);
    assert(block.key_length <= V::kKeyBytes);
    std::uint8_t bytes[sizeof block];
    std::memcpy(bytes, &block, sizeof block);
    state = State{};
    for (std::size_t i = 0; i < 8; ++i) {
      state.h[i] = V::kIv[i] ^ loadLe<Word>(bytes + sizeof(Word) * i);
    }
    state.digest_length = block.digest_length;
    state.last_node = last_node;
  }

  static void init(State& state, const ParamBlock& block, std::span<const std::uint8_t> key,
                   bool last_node) {
    assert(key.size() == block.key_length);
    start(state, block, last_node);
    if (!key.empty()) {
      // Held back like any block: with no message after it, the key block is the final one.
      std::memcpy(state.buf, key.data(), key.size());
      state.buffered = kBlock;
    }
  }

  static void update(State& state, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    if (left == 0) return;

    // Compress only what is known not to be the last block: a block goes once a byte follows it.
    const std::size_t room = kBlock - state.buffered;
    if (left > room) {
      if (state.buffered != 0) {
        std::memcpy(state.buf + state.buffered, in, room);
        addToCounter(state.t, kBlock);
        V::compress(state.h, state.buf, state.t[0], state.t[1], 0, 0);
        state.buffered = 0;
        in += room;
        left -= room;
      }
      while (left > kBlock) {
        addToCounter(state.t, kBlock);
        V::compress(state.h, in, state.t[0], state.t[1], 0, 0);
        in += kBlock;
        left -= kBlock;
      }
    }
    std::memcpy(state.buf + state.buffered, in, left);
    state.buffered += static_cast<std::uint32_t>(left);
  }

  // Finishes a copy of the chain, so the stream can go on afterwards.
  static void finalize(const State& state, std::span<std::uint8_t> out) {
    assert(out.size() >= state.digest_length);
    Word h[8];
    std::memcpy(h, state.h, sizeof h);
    Word t[2] = {state.t[0], state.t[1]};
    addToCounter(t, state.buffered);

    std::uint8_t block[kBlock] = {};
    std::memcpy(block, state.buf, state.buffered);
    V::compress(h, block, t[0], t[1], kAllOnes, state.last_node ? kAllOnes : Word{0});

    std::uint8_t digest[V::kOutBytes];
    for (std::size_t i = 0; i < 8; ++i) storeLe(digest + sizeof(Word) * i, h[i]);
    std::memcpy(out.data(), digest, state.digest_length);
  }

  static void hash(std::span<const std::uint8_t> message,
                   std::span<std::uint8_t, V::kOutBytes> out) {
    State state;
    init(state, ParamBlock{}, {}, false);
    update(state, message);
    finalize(state, out);
  }
};

}  // namespace blakekit::blake2::detail
