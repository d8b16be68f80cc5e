// One BLAKE3 input hashed on several threads: cut into pieces of a power-of-two number of chunks,
// each piece's chaining value computed by whichever thread takes it next, and the root over the
// values (tree.h). Memory that cannot go away is read in place; memory whose owner may take it
// away meanwhile, and files, are copied a piece at a time into a window per thread, so memory
// stays at one piece per thread whatever the input's size.
//
// No Node-API: the addon (addon.cc) runs this on a thread of its own and settles a promise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "parallel/platform/system.h"
#include "parallel/tree.h"

namespace blakekit::parallel {

// Where the bytes are:
// - MemoryInput: memory that stays where it is until the hash is done (a SharedArrayBuffer's,
//   which can neither shrink nor be taken away), read in place;
// - GuardedMemoryInput: memory its owner may take away meanwhile (an ArrayBuffer can be
//   transferred or shrunk from JavaScript at any time). Each piece is copied into the thread's
//   window by the system (GuardedWindow, platform/system.h), which reports memory that is gone as
//   an error where a read of it would end the process: the job then fails with InputGone. Memory
//   that was reused meanwhile gives a digest of what was there (the addon throws such a digest
//   away: it checks at the end that the view is as it was);
// - FileInput: the file open at `fd`, which must hold `length` bytes from offset 0 and no more,
//   read by positioned reads.
//
// How a file is read: PositionedRead (platform/system.h), pread's signature. Every job reads with
// the system's positioned read itself; tests give a reader of their own (one that returns short
// counts, say).
struct MemoryInput {
  std::span<const std::uint8_t> bytes;
};
struct GuardedMemoryInput {
  std::span<const std::uint8_t> bytes;
};
struct FileInput {
  int fd;
  std::uint64_t length;
  PositionedRead read_at = positionedRead;
};
using SpreadInput = std::variant<MemoryInput, GuardedMemoryInput, FileInput>;

struct SpreadJob {
  SpreadInput input;
  TreeMode mode;
  // A power of two, at least one chunk.
  std::size_t piece_bytes;
  // The most threads to use, the calling one included.
  unsigned threads;
  // The hash stops at the next piece once this word is not zero (another thread, or JavaScript
  // through shared memory, sets it), or once this flag is set (the addon's own, when the call's
  // environment goes away). Null: never stopped that way.
  const std::int32_t* stop_word;
  const std::atomic<bool>* stop_flag = nullptr;
};

// A read of the file failed (error_number: its errno), or the file ended before `length`
// (error_number 0): it was shortened while being hashed.
struct ReadFailure {
  int error_number;
  std::uint64_t offset;
};
// The file held more than `length` bytes once its pieces were read: it grew while being hashed
// (or was longer than the caller said), and a digest of its first `length` bytes would be one of
// a prefix.
struct FileGrew {
  std::uint64_t length;
};
struct Stopped {};
// Guarded memory that was no longer there at `offset`.
struct InputGone {
  std::uint64_t offset;
};
// No memory for the windows.
struct OutOfMemory {};
using SpreadOutcome = std::variant<Digest, ReadFailure, FileGrew, Stopped, InputGone, OutOfMemory>;

std::uint64_t inputLength(const SpreadInput& input) noexcept;

// The digest of the job's input, which must be longer than one piece (one piece is hashed whole
// by the caller). Threads that cannot be started leave their pieces to the others. A file ends
// only where a read returns 0 bytes, whatever its size said: once its pieces are in, one more
// read at `length` must return none.
SpreadOutcome hashPieces(const SpreadJob& job) noexcept;

}  // namespace blakekit::parallel
