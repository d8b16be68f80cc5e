// The native records behind the four parameter-object classes. A record holds the values its
// setters stored; a hasher made from it turns them into a BLAKE2 parameter block (and key) at that
// moment and keeps no reference to the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blake2/blake2.h"
#include "frame/call_frame.h"

namespace blakekit {

// Digest length, key, salt, personalization and tree fields of BLAKE2b or BLAKE2s; sizes from
// the variant's Sizes.
template <class Sizes>
struct SequentialParam {
  static constexpr std::size_t kMaxHashLength = Sizes::kOutBytes;
  static constexpr std::size_t kMaxKeyLength = Sizes::kKeyBytes;
  static constexpr std::size_t kMaxSaltLength = Sizes::kSaltBytes;
  static constexpr std::size_t kMaxPersonalLength = Sizes::kPersonalBytes;

  std::uint8_t hash_length = Sizes::kOutBytes;
  std::uint8_t key_length = 0;
  std::uint8_t key[Sizes::kBlockBytes] = {};  // the key, then zeros up to one block
  std::uint8_t salt[Sizes::kSaltBytes] = {};
  std::uint8_t personal[Sizes::kPersonalBytes] = {};
  std::uint8_t fanout = 1;
  std::uint8_t max_depth = 1;
  std::uint32_t max_leaf_length = 0;
  std::uint64_t node_offset = 0;  // no setter: always 0
  std::uint8_t node_depth = 0;
  std::uint8_t inner_hash_length = 0;
  bool last_node = false;  // no setter: always off

  std::span<const std::uint8_t> keyBytes() const { return {key, key_length}; }
};

// Digest length and key of BLAKE2bp or BLAKE2sp, which fix their tree themselves.
template <std::size_t OutBytes, std::size_t KeyBytes>
struct ParallelParam {
  static constexpr std::size_t kMaxHashLength = OutBytes;
  static constexpr std::size_t kMaxKeyLength = KeyBytes;

  std::uint8_t hash_length = OutBytes;
  std::uint8_t key_length = 0;
  std::uint8_t key[KeyBytes] = {};  // exactly the largest key, then nothing

  std::span<const std::uint8_t> keyBytes() const { return {key, key_length}; }
};

struct Blake2bSizes {
  static constexpr std::size_t kOutBytes = blake2::kBlake2bOutBytes;
  static constexpr std::size_t kKeyBytes = blake2::kBlake2bKeyBytes;
  static constexpr std::size_t kBlockBytes = blake2::kBlake2bBlockBytes;
  static constexpr std::size_t kSaltBytes = blake2::kBlake2bSaltBytes;
  static constexpr std::size_t kPersonalBytes = blake2::kBlake2bPersonalBytes;
};

struct Blake2sSizes {
  static constexpr std::size_t kOutBytes = blake2::kBlake2sOutBytes;
  static constexpr std::size_t kKeyBytes = blake2::kBlake2sKeyBytes;
  static constexpr std::size_t kBlockBytes = blake2::kBlake2sBlockBytes;
  static constexpr std::size_t kSaltBytes = blake2::kBlake2sSaltBytes;
  static constexpr std::size_t kPersonalBytes = blake2::kBlake2sPersonalBytes;
};

struct Blake2bParam : SequentialParam<Blake2bSizes> {
  static constexpr NativeClass kNativeClass{"Blake2bParam",
                                            {0x8d0fb0497eef985cULL, 0x11cc1045ff51cbc4ULL}};
};

struct Blake2sParam : SequentialParam<Blake2sSizes> {
  static constexpr NativeClass kNativeClass{"Blake2sParam",
                                            {0x5917934b1edfb26fULL, 0x2a42ebd191e4abb2ULL}};
};

struct Blake2bpParam : ParallelParam<blake2::kBlake2bOutBytes, blake2::kBlake2bKeyBytes> {
  static constexpr NativeClass kNativeClass{"Blake2bpParam",
                                            {0x580691893756e025ULL, 0x121e7cd3e0eac5fdULL}};
};

struct Blake2spParam : ParallelParam<blake2::kBlake2sOutBytes, blake2::kBlake2sKeyBytes> {
  static constexpr NativeClass kNativeClass{"Blake2spParam",
                                            {0xc17fea7eebdadf5bULL, 0x9062fcc20d94b457ULL}};
};

// The BLAKE2 parameter block a record describes.
blake2::Blake2bParamBlock toParamBlock(const Blake2bParam& param);
blake2::Blake2sParamBlock toParamBlock(const Blake2sParam& param);

}  // namespace blakekit
