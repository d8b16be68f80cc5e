// One BLAKE3 input hashed on several threads: cut into pieces of a power-of-two number of chunks,
// each piece's chaining value computed by whichever thread takes it next, and the root over the
// values (tree.h). The bytes are read in place from memory, or from a file with positioned reads
// into a window per thread, so memory stays at one piece per thread whatever the file's size.
//
// No Node-API: the addon (addon.cc) runs this on a thread of its own and settles a promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "parallel/tree.h"

namespace blakekit::parallel {

// Where the bytes are: memory that stays put until the hash is done, or `length` bytes of the
// file open at `fd`, from offset 0.
struct MemoryInput {
  std::span<const std::uint8_t> bytes;
};
struct FileInput {
  int fd;
  std::uint64_t length;
};
using SpreadInput = std::variant<MemoryInput, FileInput>;

struct SpreadJob {
  SpreadInput input;
  TreeMode mode;
  // A power of two, at least one chunk.
  std::size_t piece_bytes;
  // The most threads to use, the calling one included.
  unsigned threads;
  // The hash stops at the next piece once this word is not zero (another thread, or JavaScript
  // through shared memory, sets it). Null: never stopped.
  const std::int32_t* stop_word;
};

// A read of the file failed (error_number: its errno), or the file ended before `length`
// (error_number 0): it was shortened while being hashed.
struct ReadFailure {
  int error_number;
  std::uint64_t offset;
};
struct Stopped {};
// No memory for the read windows.
struct OutOfMemory {};
using SpreadOutcome = std::variant<Digest, ReadFailure, Stopped, OutOfMemory>;

std::uint64_t inputLength(const SpreadInput& input) noexcept;

// The digest of the job's input, which must be longer than one piece (one piece is hashed whole
// by the caller). Threads that cannot be started leave their pieces to the others.
SpreadOutcome hashPieces(const SpreadJob& job) noexcept;

}  // namespace blakekit::parallel
