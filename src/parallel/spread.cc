#include "parallel/spread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "frame/memory.h"

namespace blakekit::parallel {
namespace {

constexpr unsigned kMaxThreads = 256;

// What the threads of one job share: the pieces still to take, their values, and the first way
// the job failed (after which every thread stops at its next piece).
struct PieceBoard {
  PieceBoard(const SpreadJob& job_in, std::uint64_t length_in, std::uint64_t pieces_in,
             ChainingValue* values_in) noexcept
      : job(job_in), length(length_in), pieces(pieces_in), values(values_in) {}

  const SpreadJob& job;
  std::uint64_t length;
  std::uint64_t pieces;
  ChainingValue* values;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  std::optional<SpreadOutcome> failure;

  void fail(SpreadOutcome&& outcome) noexcept {
    std::lock_guard<std::mutex> hold(failure_lock);
    if (!failure) failure = std::move(outcome);
    failed.store(true, std::memory_order_relaxed);
  }
};

bool stopAsked(const std::int32_t* stop_word) noexcept {
  if (stop_word == nullptr) return false;
  // The word lives in memory others write (JavaScript's Atomics.store); only read here.
  return std::atomic_ref<std::int32_t>(*const_cast<std::int32_t*>(stop_word))
             .load(std::memory_order_relaxed) != 0;
}

// `length` bytes of the file from `offset` into `window`, or why not.
std::optional<ReadFailure> readFully(int fd, std::uint8_t* window, std::size_t length,
                                     std::uint64_t offset) noexcept {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count = pread(fd, window + filled, length - filled, static_cast<off_t>(offset + filled));
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadFailure{errno, offset + filled};
    }
    if (count == 0) return ReadFailure{0, offset + filled};
    filled += static_cast<std::size_t>(count);
  }
  return std::nullopt;
}

// Takes pieces until none is left or the job fails. `window`: this thread's read buffer (files).
void takePieces(PieceBoard& board, std::uint8_t* window) noexcept {
  const SpreadJob& job = board.job;
  const std::size_t piece_bytes = job.piece_bytes;
  for (;;) {
    if (board.failed.load(std::memory_order_relaxed)) return;
    if (stopAsked(job.stop_word)) {
      board.fail(Stopped{});
      return;
    }
    const std::uint64_t index = board.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= board.pieces) return;
    const std::uint64_t offset = index * piece_bytes;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, board.length - offset));
    std::span<const std::uint8_t> bytes;
    if (const auto* memory = std::get_if<MemoryInput>(&job.input)) {
      bytes = memory->bytes.subspan(static_cast<std::size_t>(offset), length);
    } else {
      const auto& file = std::get<FileInput>(job.input);
      if (auto failure = readFully(file.fd, window, length, offset)) {
        board.fail(*failure);
        return;
      }
      bytes = {window, length};
    }
    board.values[index] = subtreeValue(bytes, offset / kChunkBytes, job.mode);
  }
}

struct Helper {
  PieceBoard* board;
  std::uint8_t* window;
  pthread_t thread;
};

void* runHelper(void* argument) {
  auto* helper = static_cast<Helper*>(argument);
  takePieces(*helper->board, helper->window);
  return nullptr;
}

// Read windows for up to `wanted` threads (files only; memory needs none). Fewer when memory
// runs short; the count made is returned.
unsigned makeWindows(const SpreadJob& job, unsigned wanted, std::uint8_t** windows) noexcept {
  if (!std::holds_alternative<FileInput>(job.input)) {
    std::fill(windows, windows + wanted, nullptr);
    return wanted;
  }
  unsigned made = 0;
  for (; made < wanted; ++made) {
    windows[made] = static_cast<std::uint8_t*>(allocAligned(job.piece_bytes, 64));
    if (windows[made] == nullptr) break;
  }
  return made;
}

}  // namespace

std::uint64_t inputLength(const SpreadInput& input) noexcept {
  if (const auto* memory = std::get_if<MemoryInput>(&input)) return memory->bytes.size();
  return std::get<FileInput>(input).length;
}

SpreadOutcome hashPieces(const SpreadJob& job) noexcept {
  const std::uint64_t length = inputLength(job.input);
  const std::uint64_t pieces = (length + job.piece_bytes - 1) / job.piece_bytes;
  auto* values = static_cast<ChainingValue*>(allocAligned(pieces * sizeof(ChainingValue), 64));
  if (values == nullptr) return OutOfMemory{};
  PieceBoard board{job, length, pieces, values};

  const unsigned wanted = static_cast<unsigned>(
      std::clamp<std::uint64_t>(pieces, 1, std::clamp(job.threads, 1u, kMaxThreads)));
  std::uint8_t* windows[kMaxThreads];
  const unsigned threads = makeWindows(job, wanted, windows);
  if (threads == 0) {
    freeBlock(values);
    return OutOfMemory{};
  }
  // Thread 0 is this one; helpers that fail to start leave their pieces to the rest.
  Helper helpers[kMaxThreads];
  unsigned started = 0;
  for (unsigned t = 1; t < threads; ++t) {
    Helper& helper = helpers[started];
    helper = {&board, windows[t], {}};
    if (pthread_create(&helper.thread, nullptr, runHelper, &helper) == 0) ++started;
  }
  takePieces(board, windows[0]);
  for (unsigned h = 0; h < started; ++h) pthread_join(helpers[h].thread, nullptr);
  for (unsigned t = 0; t < threads; ++t) freeBlock(windows[t]);

  SpreadOutcome outcome = board.failure ? std::move(*board.failure)
                                        : SpreadOutcome{rootOfPieces({values, pieces}, job.mode)};
  freeBlock(values);
  return outcome;
}

}  // namespace blakekit::parallel
