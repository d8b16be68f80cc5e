// The BLAKE3 tree cut into pieces that can be hashed apart: the chaining value of any run of
// chunks as it sits under a parent, and the root over the values of consecutive pieces. Built on
// the official C implementation's own kernels (blake3_hash_many, blake3_compress_in_place), so a
// piece hashes at the single-thread speed of the library, and the root over the pieces is the
// digest of the whole input.
//
// Plain C++: no Node-API, no heap, no threads (spread.h runs pieces on threads).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace blakekit::parallel {

inline constexpr std::size_t kChunkBytes = 1024;

// A node's chaining value as bytes (little-endian words), the form the kernels read and write.
using ChainingValue = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// How every compression of one hash is keyed: the key words (the IV, the caller's key, or the
// key derived from a context) and the mode's flag (none, KEYED_HASH or DERIVE_KEY_MATERIAL).
struct TreeMode {
  std::array<std::uint32_t, 8> key;
  std::uint8_t flags;
};

TreeMode plainMode() noexcept;
TreeMode keyedMode(std::span<const std::uint8_t, 32> key) noexcept;
// The key material mode of a key derived from `context` (any bytes; a context string's UTF-8).
TreeMode deriveKeyMode(std::span<const std::uint8_t> context) noexcept;

// The chaining value of the subtree over `bytes` (at least one) whose first chunk is chunk number
// `first_chunk` of the input: the value a parent reads, never the root's output. `bytes` must
// start on a chunk boundary of the input and, unless it ends the input, hold a power-of-two
// number of whole chunks: the subtrees the BLAKE3 tree itself has.
ChainingValue subtreeValue(std::span<const std::uint8_t> bytes, std::uint64_t first_chunk,
                           const TreeMode& mode) noexcept;

// The digest (32 bytes of root output) of an input cut into consecutive pieces of the same
// power-of-two number of chunks (the last one may be shorter), given their chaining values. At
// least two pieces: an input of one piece is hashed whole, its root being a chunk or a parent of
// that piece.
Digest rootOfPieces(std::span<const ChainingValue> values, const TreeMode& mode) noexcept;

}  // namespace blakekit::parallel
