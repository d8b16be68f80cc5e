// BLAKE2b and BLAKE2s: the parameter-block setters and the public functions, each the sequential
// state logic (sequential.h) over its variant's traits. The mixing itself is behind compress.h.
#include "blake2/sequential.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "blake2/blake2.h"
#include "blake2/compress.h"

namespace blakekit::blake2 {
namespace {

using B = detail::Sequential<detail::Blake2bTraits>;
using S = detail::Sequential<detail::Blake2sTraits>;

// Little-endian into a field of any width, dropping what does not fit: BLAKE2s has room for only
// 48 bits of node offset.
template <std::size_t N>
void storeField(std::uint8_t (&field)[N], std::uint64_t value) {
  for (std::size_t i = 0; i < N; ++i) field[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void setLeafLength(Blake2bParamBlock& block, std::uint32_t length) {
  storeField(block.leaf_length, length);
}
void setNodeOffset(Blake2bParamBlock& block, std::uint64_t offset) {
  storeField(block.node_offset, offset);
}
void setLeafLength(Blake2sParamBlock& block, std::uint32_t length) {
  storeField(block.leaf_length, length);
}
void setNodeOffset(Blake2sParamBlock& block, std::uint64_t offset) {
  storeField(block.node_offset, offset);
}

// ---- BLAKE2b ----

void init(Blake2bState& state) {
  B::init(state, Blake2bParamBlock{}, {}, false);
}
void init(Blake2bState& state, const Blake2bParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node) {
  B::init(state, block, key, last_node);
}
void update(Blake2bState& state, std::span<const std::uint8_t> bytes) {
  B::update(state, bytes);
}
void finalize(const Blake2bState& state, std::span<std::uint8_t> out) {
  B::finalize(state, out);
}
std::size_t digestLength(const Blake2bState& state) {
  return state.digest_length;
}
void blake2b(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2bOutBytes> out) {
  B::hash(message, out);
}

// ---- BLAKE2s ----

void init(Blake2sState& state) {
  S::init(state, Blake2sParamBlock{}, {}, false);
}
void init(Blake2sState& state, const Blake2sParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node) {
  S::init(state, block, key, last_node);
}
void update(Blake2sState& state, std::span<const std::uint8_t> bytes) {
  S::update(state, bytes);
}
void finalize(const Blake2sState& state, std::span<std::uint8_t> out) {
  S::finalize(state, out);
}
std::size_t digestLength(const Blake2sState& state) {
  return state.digest_length;
}
void blake2s(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2sOutBytes> out) {
  S::hash(message, out);
}

}  // namespace blakekit::blake2
