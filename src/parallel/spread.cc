#include "parallel/spread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "frame/memory.h"
#include "parallel/crew.h"

namespace blakekit::parallel {
namespace {

// What the threads of one job share: the pieces still to take, their values, and the first way
// the job failed (after which every thread stops at its next piece).
struct PieceBoard final : CrewTask {
  PieceBoard(const SpreadJob& job_in, std::uint64_t length_in, std::uint64_t pieces_in,
             ChainingValue* values_in) noexcept
      : job(job_in), length(length_in), pieces(pieces_in), values(values_in) {}

  bool workLeft() const noexcept override { return piecesLeft(); }
  bool help() noexcept override;

  const SpreadJob& job;
  std::uint64_t length;
  std::uint64_t pieces;
  ChainingValue* values;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  std::optional<SpreadOutcome> failure;
  // Pieces whose values are in.
  std::atomic<std::uint64_t> done{0};

  bool piecesLeft() const noexcept {
    return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < pieces;
  }

  void fail(SpreadOutcome&& outcome) noexcept {
    std::lock_guard<std::mutex> hold(failure_lock);
    if (!failure) failure = std::move(outcome);
    failed.store(true, std::memory_order_relaxed);
  }
};

// Where a thread puts the bytes of its pieces: nothing for memory read in place, a buffer for
// file reads, the system's guarded window for copies of guarded memory. Move-only; `ready()` is
// false when the window could not be had (the thread then leaves the pieces to others).
class Window {
 public:
  explicit Window(const SpreadJob& job) noexcept {
    if (std::holds_alternative<FileInput>(job.input)) {
      buffer_ = static_cast<std::uint8_t*>(allocAligned(job.piece_bytes, 64));
      ready_ = buffer_ != nullptr;
    } else if (std::holds_alternative<GuardedMemoryInput>(job.input)) {
      ready_ = guarded_.open(job.piece_bytes);
    } else {
      ready_ = true;
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() { freeBlock(buffer_); }

  bool ready() const noexcept { return ready_; }

  // `length` bytes of the file from `offset`, or why not.
  std::optional<ReadFailure> readFile(const FileInput& file, std::size_t length, std::uint64_t offset) noexcept {
    std::size_t filled = 0;
    while (filled < length) {
      const ssize_t count = file.read_at(file.fd, buffer_ + filled, length - filled, static_cast<FileOffset>(offset + filled));
      if (count < 0) {
        if (errno == EINTR) continue;
        return ReadFailure{errno, offset + filled};
      }
      if (count == 0) return ReadFailure{0, offset + filled};
      filled += static_cast<std::size_t>(count);
    }
    return std::nullopt;
  }

  // `source` copied in by the system; false when part of it is no longer mapped.
  bool copyGuarded(std::span<const std::uint8_t> source) noexcept { return guarded_.copyIn(source); }

  std::span<const std::uint8_t> fileBytes(std::size_t length) const noexcept { return {buffer_, length}; }
  std::span<const std::uint8_t> guardedBytes(std::size_t length) const noexcept { return {guarded_.bytes(), length}; }

 private:
  std::uint8_t* buffer_ = nullptr;
  GuardedWindow guarded_;
  bool ready_ = false;
};

// Takes pieces until none is left or the job fails.
void takePieces(PieceBoard& board, Window& window) noexcept {
  const SpreadJob& job = board.job;
  const std::size_t piece_bytes = job.piece_bytes;
  for (;;) {
    if (board.failed.load(std::memory_order_relaxed)) return;
    if (stopAsked(job.stop_word, job.stop_flag)) {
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
    } else if (const auto* guarded = std::get_if<GuardedMemoryInput>(&job.input)) {
      if (!window.copyGuarded(guarded->bytes.subspan(static_cast<std::size_t>(offset), length))) {
        board.fail(InputGone{offset});
        return;
      }
      bytes = window.guardedBytes(length);
    } else {
      if (auto failure = window.readFile(std::get<FileInput>(job.input), length, offset)) {
        board.fail(*failure);
        return;
      }
      bytes = window.fileBytes(length);
    }
    board.values[index] = subtreeValue(bytes, offset / kChunkBytes, job.mode);
    board.done.fetch_add(1, std::memory_order_relaxed);
  }
}

bool PieceBoard::help() noexcept {
  Window window(job);
  if (!window.ready()) return false;
  takePieces(*this, window);
  return true;
}

// Whether `file` ends at its length: a read there must return 0 bytes. Any more means the pieces
// hashed were a prefix of it.
std::optional<SpreadOutcome> fileEndsAtLength(const FileInput& file) noexcept {
  std::uint8_t byte;
  for (;;) {
    const ssize_t count = file.read_at(file.fd, &byte, 1, static_cast<FileOffset>(file.length));
    if (count == 0) return std::nullopt;
    if (count > 0) return FileGrew{file.length};
    if (errno != EINTR) return ReadFailure{errno, file.length};
  }
}

}  // namespace

std::uint64_t inputLength(const SpreadInput& input) noexcept {
  if (const auto* memory = std::get_if<MemoryInput>(&input)) return memory->bytes.size();
  if (const auto* guarded = std::get_if<GuardedMemoryInput>(&input)) return guarded->bytes.size();
  return std::get<FileInput>(input).length;
}

SpreadOutcome hashPieces(const SpreadJob& job) noexcept {
  const std::uint64_t length = inputLength(job.input);
  const std::uint64_t pieces = (length + job.piece_bytes - 1) / job.piece_bytes;
  auto* values = static_cast<ChainingValue*>(allocAligned(pieces * sizeof(ChainingValue), 64));
  if (values == nullptr) return OutOfMemory{};
  PieceBoard board{job, length, pieces, values};
  const auto threads = std::min<std::uint64_t>(pieces, std::clamp(job.threads, 1u, kMaxThreads));
  runOnCrew(board, static_cast<unsigned>(threads) - 1);
  SpreadOutcome outcome = OutOfMemory{};
  if (board.failure) {
    outcome = std::move(*board.failure);
  } else if (board.done.load(std::memory_order_relaxed) == pieces) {
    const auto* file = std::get_if<FileInput>(&job.input);
    auto ending = file != nullptr ? fileEndsAtLength(*file) : std::nullopt;
    outcome = ending ? std::move(*ending) : SpreadOutcome{rootOfPieces({values, pieces}, job.mode)};
  }
  freeBlock(values);
  return outcome;
}

}  // namespace blakekit::parallel
