// BLAKE2b, BLAKE2s, BLAKE2bp and BLAKE2sp (RFC 7693, the BLAKE2 paper and the BLAKE2 reference
// package), shaped like BLAKE3's C API: init (plain or with a parameter block), update, and a
// finalize that reads a const state and finishes a copy, so a stream can be read out and then go
// on.
//
// Nothing here allocates, throws, or keeps global mutable state. A state is a plain fixed-size
// value without pointers: copying it forks the stream. Argument invariants (digest length 1..max,
// key length 0..max, key.size() == key_length, output span large enough) are asserted, not
// reported: the callers validate user input before it gets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace blakekit::blake2 {

inline constexpr std::size_t kBlake2bBlockBytes = 128, kBlake2bOutBytes = 64, kBlake2bKeyBytes = 64,
                             kBlake2bSaltBytes = 16, kBlake2bPersonalBytes = 16;
inline constexpr std::size_t kBlake2sBlockBytes = 64, kBlake2sOutBytes = 32, kBlake2sKeyBytes = 32,
                             kBlake2sSaltBytes = 8, kBlake2sPersonalBytes = 8;

// Parameter blocks, byte for byte as BLAKE2 hashes them (XORed into the IV as little-endian words).
// Every field is a byte or a byte array so the layout has no padding and no host byte order; the
// multi-byte integers go in through the setters below. The defaults describe sequential hashing at
// full digest length. Salt and personalisation shorter than their field are zero-padded, which is
// what value-initialised arrays already give.
struct Blake2bParamBlock {
  std::uint8_t digest_length = kBlake2bOutBytes;      //  0
  std::uint8_t key_length = 0;                        //  1
  std::uint8_t fanout = 1;                            //  2
  std::uint8_t depth = 1;                             //  3
  std::uint8_t leaf_length[4] = {};                   //  4, little-endian
  std::uint8_t node_offset[8] = {};                   //  8, little-endian
  std::uint8_t node_depth = 0;                        // 16
  std::uint8_t inner_length = 0;                      // 17
  std::uint8_t reserved[14] = {};                     // 18
  std::uint8_t salt[kBlake2bSaltBytes] = {};          // 32
  std::uint8_t personal[kBlake2bPersonalBytes] = {};  // 48
};
static_assert(sizeof(Blake2bParamBlock) == 64);
static_assert(offsetof(Blake2bParamBlock, node_depth) == 16 &&
              offsetof(Blake2bParamBlock, salt) == 32 &&
              offsetof(Blake2bParamBlock, personal) == 48);
static_assert(std::is_trivially_copyable_v<Blake2bParamBlock>);

struct Blake2sParamBlock {
  std::uint8_t digest_length = kBlake2sOutBytes;      //  0
  std::uint8_t key_length = 0;                        //  1
  std::uint8_t fanout = 1;                            //  2
  std::uint8_t depth = 1;                             //  3
  std::uint8_t leaf_length[4] = {};                   //  4, little-endian
  std::uint8_t node_offset[6] = {};                   //  8, little-endian, 48 bits
  std::uint8_t node_depth = 0;                        // 14
  std::uint8_t inner_length = 0;                      // 15
  std::uint8_t salt[kBlake2sSaltBytes] = {};          // 16
  std::uint8_t personal[kBlake2sPersonalBytes] = {};  // 24
};
static_assert(sizeof(Blake2sParamBlock) == 32);
static_assert(offsetof(Blake2sParamBlock, node_depth) == 14 &&
              offsetof(Blake2sParamBlock, salt) == 16 &&
              offsetof(Blake2sParamBlock, personal) == 24);
static_assert(std::is_trivially_copyable_v<Blake2sParamBlock>);

void setLeafLength(Blake2bParamBlock& block, std::uint32_t length);
void setNodeOffset(Blake2bParamBlock& block, std::uint64_t offset);
void setLeafLength(Blake2sParamBlock& block, std::uint32_t length);
// BLAKE2s has room for 48 bits of node offset; the higher bits are dropped.
void setNodeOffset(Blake2sParamBlock& block, std::uint64_t offset);

// The states' fields belong to this facility; use them only through the functions below.

// A sequential stream. The last block seen is kept in `buf` rather than compressed, because only at
// finalisation is it known to be the last one and to need the final flag.
struct alignas(64) Blake2bState {
  std::uint64_t h[8];  // chain value
  std::uint64_t t[2];  // bytes compressed so far, low word first
  std::uint8_t
      buf[kBlake2bBlockBytes];  // held-back bytes (a keyed stream starts with its key block)
  std::uint32_t buffered;       // 0..kBlake2bBlockBytes
  std::uint8_t digest_length;
  bool last_node;
};

struct alignas(64) Blake2sState {
  std::uint32_t h[8];
  std::uint32_t t[2];
  std::uint8_t buf[kBlake2sBlockBytes];
  std::uint32_t buffered;  // 0..kBlake2sBlockBytes
  std::uint8_t digest_length;
  bool last_node;
};

// Tree modes: the leaves advance in lockstep, one block each per stride of the input. A stride is
// compressed only once every leaf has input beyond it, so the held-back tail is at most one stride
// plus all but one block of the next; the leaves' own buffers hold only their unabsorbed key block.
inline constexpr std::size_t kBlake2bpLeaves = 4;
inline constexpr std::size_t kBlake2spLeaves = 8;
inline constexpr std::size_t kBlake2bpStrideBytes = kBlake2bpLeaves * kBlake2bBlockBytes;  // 512
inline constexpr std::size_t kBlake2spStrideBytes = kBlake2spLeaves * kBlake2sBlockBytes;  // 512
inline constexpr std::size_t kBlake2bpHeldBytes =
    (2 * kBlake2bpLeaves - 1) * kBlake2bBlockBytes;  // 896
inline constexpr std::size_t kBlake2spHeldBytes =
    (2 * kBlake2spLeaves - 1) * kBlake2sBlockBytes;  // 960

struct alignas(64) Blake2bpState {
  Blake2bState leaves[kBlake2bpLeaves];
  // At most kBlake2bpHeldBytes wait here between updates; the room for two whole strides lets an
  // update complete the strides they begin in place.
  std::uint8_t buf[2 * kBlake2bpStrideBytes];
  std::uint32_t buffered;  // 0..kBlake2bpHeldBytes
  std::uint8_t digest_length;
  std::uint8_t key_length;
};

struct alignas(64) Blake2spState {
  Blake2sState leaves[kBlake2spLeaves];
  // At most kBlake2spHeldBytes wait here between updates; the room for two whole strides lets an
  // update complete the strides they begin in place.
  std::uint8_t buf[2 * kBlake2spStrideBytes];
  std::uint32_t buffered;  // 0..kBlake2spHeldBytes
  std::uint8_t digest_length;
  std::uint8_t key_length;
};

static_assert(std::is_trivially_copyable_v<Blake2bState>);
static_assert(std::is_trivially_copyable_v<Blake2sState>);
static_assert(std::is_trivially_copyable_v<Blake2bpState>);
static_assert(std::is_trivially_copyable_v<Blake2spState>);

// ---- BLAKE2b ----

// Unkeyed BLAKE2b-512.
void init(Blake2bState& state);
// key.size() must equal block.key_length; a non-empty key, zero-padded to a block, is the first
// block absorbed. last_node sets the last-node flag (f1) at finalisation, for tree hashing.
void init(Blake2bState& state, const Blake2bParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node = false);
void update(Blake2bState& state, std::span<const std::uint8_t> bytes);
// Writes digestLength(state) bytes to the front of out; the state is left as it was.
void finalize(const Blake2bState& state, std::span<std::uint8_t> out);
std::size_t digestLength(const Blake2bState& state);
void blake2b(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2bOutBytes> out);

// ---- BLAKE2s ----

void init(Blake2sState& state);
void init(Blake2sState& state, const Blake2sParamBlock& block, std::span<const std::uint8_t> key,
          bool last_node = false);
void update(Blake2sState& state, std::span<const std::uint8_t> bytes);
void finalize(const Blake2sState& state, std::span<std::uint8_t> out);
std::size_t digestLength(const Blake2sState& state);
void blake2s(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2sOutBytes> out);

// ---- BLAKE2bp: four BLAKE2b leaves under one BLAKE2b root ----

void init(Blake2bpState& state);
// digest_length 1..64, key 0..64 bytes.
void init(Blake2bpState& state, std::uint8_t digest_length, std::span<const std::uint8_t> key);
void update(Blake2bpState& state, std::span<const std::uint8_t> bytes);
void finalize(const Blake2bpState& state, std::span<std::uint8_t> out);
std::size_t digestLength(const Blake2bpState& state);
void blake2bp(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2bOutBytes> out);

// ---- BLAKE2sp: eight BLAKE2s leaves under one BLAKE2s root ----

void init(Blake2spState& state);
// digest_length 1..32, key 0..32 bytes.
void init(Blake2spState& state, std::uint8_t digest_length, std::span<const std::uint8_t> key);
void update(Blake2spState& state, std::span<const std::uint8_t> bytes);
void finalize(const Blake2spState& state, std::span<std::uint8_t> out);
std::size_t digestLength(const Blake2spState& state);
void blake2sp(std::span<const std::uint8_t> message, std::span<std::uint8_t, kBlake2sOutBytes> out);

}  // namespace blakekit::blake2
