#include "parallel/tree.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include "blake3.h"
#include "blake3_impl.h"
}

namespace blakekit::parallel {
namespace {

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kBlocksPerChunk = kChunkBytes / kBlockBytes;
// Whole chunks hashed by one blake3_hash_many call, then merged to one value with its parents on
// the stack. 32 chunks keep the AVX-512 kernel (16 at a time) busy, and the values in 1 KiB.
constexpr std::size_t kBatchChunks = 32;

// The largest power of two below n (n >= 2): how many of n chunks (or pieces) the left subtree
// holds.
std::uint64_t leftCount(std::uint64_t n) noexcept { return round_down_to_power_of_2(n - 1); }

bool isPowerOfTwo(std::uint64_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

ChainingValue fromWords(const std::uint32_t words[8]) noexcept {
  ChainingValue value;
  std::uint32_t copy[8];
  std::memcpy(copy, words, sizeof copy);
  store_cv_words(value.data(), copy);
  return value;
}

// The compression of a parent block (left || right) under `extra` flags (ROOT for the root).
std::array<std::uint32_t, 8> compressParent(const ChainingValue& left, const ChainingValue& right,
                                            const TreeMode& mode, std::uint8_t extra) noexcept {
  std::uint8_t block[kBlockBytes];
  std::memcpy(block, left.data(), 32);
  std::memcpy(block + 32, right.data(), 32);
  std::array<std::uint32_t, 8> cv = mode.key;
  blake3_compress_in_place(cv.data(), block, kBlockBytes, 0,
                           static_cast<std::uint8_t>(mode.flags | PARENT | extra));
  return cv;
}

ChainingValue parentValue(const ChainingValue& left, const ChainingValue& right,
                          const TreeMode& mode) noexcept {
  return fromWords(compressParent(left, right, mode, 0).data());
}

// One chunk of 1 to 1024 bytes, a block at a time (the last one zero-padded).
ChainingValue chunkValue(std::span<const std::uint8_t> bytes, std::uint64_t chunk,
                         const TreeMode& mode) noexcept {
  std::array<std::uint32_t, 8> cv = mode.key;
  const std::size_t blocks = (bytes.size() + kBlockBytes - 1) / kBlockBytes;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t offset = b * kBlockBytes;
    const std::size_t length = std::min(kBlockBytes, bytes.size() - offset);
    std::uint8_t block[kBlockBytes] = {};
    std::memcpy(block, bytes.data() + offset, length);
    std::uint8_t flags = mode.flags;
    if (b == 0) flags |= CHUNK_START;
    if (b + 1 == blocks) flags |= CHUNK_END;
    blake3_compress_in_place(cv.data(), block, static_cast<std::uint8_t>(length), chunk, flags);
  }
  return fromWords(cv.data());
}

// A power-of-two number of whole chunks, at most kBatchChunks: the chunks side by side, then each
// level of parents side by side, until one value is left.
ChainingValue batchValue(const std::uint8_t* bytes, std::size_t chunks, std::uint64_t first_chunk,
                         const TreeMode& mode) noexcept {
  const std::uint8_t* inputs[kBatchChunks] = {};
  // Two buffers: a level's parents are read from one and written to the other (the kernels read
  // a group of inputs while they write outputs).
  alignas(64) std::uint8_t levels[2][kBatchChunks * 32];
  for (std::size_t i = 0; i < chunks; ++i) inputs[i] = bytes + i * kChunkBytes;
  blake3_hash_many(inputs, chunks, kBlocksPerChunk, mode.key.data(), first_chunk, true, mode.flags,
                   CHUNK_START, CHUNK_END, levels[0]);
  int current = 0;
  for (std::size_t count = chunks; count > 1; count /= 2) {
    for (std::size_t i = 0; i < count / 2; ++i) inputs[i] = levels[current] + i * 2 * 32;
    blake3_hash_many(inputs, count / 2, 1, mode.key.data(), 0, false,
                     static_cast<std::uint8_t>(mode.flags | PARENT), 0, 0, levels[current ^ 1]);
    current ^= 1;
  }
  ChainingValue value;
  std::memcpy(value.data(), levels[current], 32);
  return value;
}

// A power-of-two number of whole chunks.
ChainingValue fullSubtreeValue(const std::uint8_t* bytes, std::uint64_t chunks,
                               std::uint64_t first_chunk, const TreeMode& mode) noexcept {
  if (chunks <= kBatchChunks) return batchValue(bytes, chunks, first_chunk, mode);
  const std::uint64_t half = chunks / 2;
  const ChainingValue left = fullSubtreeValue(bytes, half, first_chunk, mode);
  const ChainingValue right = fullSubtreeValue(bytes + half * kChunkBytes, half, first_chunk + half, mode);
  return parentValue(left, right, mode);
}

// The value of consecutive pieces as the tree joins them: the left subtree holds the largest
// power of two of them below their count.
ChainingValue joinedValue(std::span<const ChainingValue> values, const TreeMode& mode) noexcept {
  if (values.size() == 1) return values[0];
  const std::size_t left = leftCount(values.size());
  return parentValue(joinedValue(values.first(left), mode), joinedValue(values.subspan(left), mode),
                     mode);
}

}  // namespace

TreeMode plainMode() noexcept {
  TreeMode mode{};
  std::memcpy(mode.key.data(), IV, sizeof IV);
  mode.flags = 0;
  return mode;
}

TreeMode keyedMode(std::span<const std::uint8_t, 32> key) noexcept {
  TreeMode mode{};
  load_key_words(key.data(), mode.key.data());
  mode.flags = KEYED_HASH;
  return mode;
}

TreeMode deriveKeyMode(std::span<const std::uint8_t> context) noexcept {
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
  TreeMode mode{};
  std::memcpy(mode.key.data(), hasher.key, sizeof hasher.key);
  mode.flags = DERIVE_KEY_MATERIAL;
  return mode;
}

ChainingValue subtreeValue(std::span<const std::uint8_t> bytes, std::uint64_t first_chunk,
                           const TreeMode& mode) noexcept {
  if (bytes.size() <= kChunkBytes) return chunkValue(bytes, first_chunk, mode);
  const std::uint64_t chunks = (bytes.size() + kChunkBytes - 1) / kChunkBytes;
  if (bytes.size() % kChunkBytes == 0 && isPowerOfTwo(chunks)) {
    return fullSubtreeValue(bytes.data(), chunks, first_chunk, mode);
  }
  const std::uint64_t left = leftCount(chunks);
  const std::size_t left_bytes = static_cast<std::size_t>(left) * kChunkBytes;
  return parentValue(fullSubtreeValue(bytes.data(), left, first_chunk, mode),
                     subtreeValue(bytes.subspan(left_bytes), first_chunk + left, mode), mode);
}

Digest rootOfPieces(std::span<const ChainingValue> values, const TreeMode& mode) noexcept {
  const std::size_t left = leftCount(values.size());
  const auto root = compressParent(joinedValue(values.first(left), mode),
                                   joinedValue(values.subspan(left), mode), mode, ROOT);
  return fromWords(root.data());
}

}  // namespace blakekit::parallel
