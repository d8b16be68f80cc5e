#include "parallel/spread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <new>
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
  // Helper threads on the board now, and the most it takes (both under the crew's lock).
  unsigned helpers = 0;
  unsigned helper_limit = 0;

  bool piecesLeft() const noexcept {
    return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < pieces;
  }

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

// A read window for a thread that takes pieces of `job`: files need one, memory none. Null when
// memory runs short (the thread then leaves the pieces to others).
std::uint8_t* windowFor(const SpreadJob& job) noexcept {
  if (!std::holds_alternative<FileInput>(job.input)) return nullptr;
  return static_cast<std::uint8_t*>(allocAligned(job.piece_bytes, 64));
}

bool needsWindow(const SpreadJob& job) noexcept { return std::holds_alternative<FileInput>(job.input); }

// The process's helper threads, shared by every job of every environment that loads the addon:
// started as jobs first ask for them (starting a thread costs tens of microseconds here, as much
// as hashing 200 KiB), then kept, asleep while there is nothing to take. Jobs that run at the
// same time share them, so the threads of the process stay at the most one job asked for.
//
// Made once and never destroyed: its threads sleep in it until the process ends, and a static
// destructor run at exit would pull the lock out from under them.
class HelperCrew {
 public:
  static HelperCrew& instance() noexcept {
    alignas(HelperCrew) static unsigned char storage[sizeof(HelperCrew)];
    static HelperCrew* crew = new (storage) HelperCrew();
    return *crew;
  }

  // Takes pieces of `board` on this thread and on up to `helpers` others, and returns once no
  // thread is on it any more.
  void run(PieceBoard& board, unsigned helpers, std::uint8_t* own_window) noexcept {
    {
      std::lock_guard<std::mutex> hold(lock_);
      startThreads(helpers);
      board.helper_limit = helpers;
      boards_.push_back(&board);
    }
    wake_.notify_all();
    takePieces(board, own_window);
    std::unique_lock<std::mutex> hold(lock_);
    // No helper joins once the board is off the list; those on it finish their piece.
    boards_.erase(std::find(boards_.begin(), boards_.end(), &board));
    left_.wait(hold, [&] { return board.helpers == 0; });
  }

 private:
  HelperCrew() = default;

  static void* threadMain(void* crew) {
    static_cast<HelperCrew*>(crew)->helpLoop();
    return nullptr;
  }

  // Called with the lock held. A thread that cannot be started is one helper fewer.
  void startThreads(unsigned wanted) noexcept {
    while (threads_ < wanted) {
      pthread_attr_t attributes;
      if (pthread_attr_init(&attributes) != 0) return;
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      pthread_t thread;
      const int failed = pthread_create(&thread, &attributes, threadMain, this);
      pthread_attr_destroy(&attributes);
      if (failed != 0) return;
      ++threads_;
    }
  }

  // A board that has pieces left and room for one more helper, or null. Called with the lock held.
  PieceBoard* boardToHelp() noexcept {
    for (PieceBoard* board : boards_) {
      if (board->helpers < board->helper_limit && board->piecesLeft()) return board;
    }
    return nullptr;
  }

  void helpLoop() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      PieceBoard* board = boardToHelp();
      if (board == nullptr) {
        wake_.wait(hold);
        continue;
      }
      ++board->helpers;
      hold.unlock();
      std::uint8_t* window = windowFor(board->job);
      if (window != nullptr || !needsWindow(board->job)) takePieces(*board, window);
      freeBlock(window);
      hold.lock();
      // The board's owner cannot go on (and free it) before this thread lets go of the lock.
      if (--board->helpers == 0) left_.notify_all();
      // Out of memory for a window, the board would be picked again at once: wait for a change.
      if (board->piecesLeft() && window == nullptr && needsWindow(board->job)) wake_.wait(hold);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable left_;
  Vector<PieceBoard*> boards_;
  unsigned threads_ = 0;
};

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
  std::uint8_t* own_window = windowFor(job);
  if (own_window == nullptr && needsWindow(job)) {
    freeBlock(values);
    return OutOfMemory{};
  }
  PieceBoard board{job, length, pieces, values};
  const auto threads = std::min<std::uint64_t>(pieces, std::clamp(job.threads, 1u, kMaxThreads));
  HelperCrew::instance().run(board, static_cast<unsigned>(threads) - 1, own_window);
  freeBlock(own_window);

  SpreadOutcome outcome = board.failure ? std::move(*board.failure)
                                        : SpreadOutcome{rootOfPieces({values, pieces}, job.mode)};
  freeBlock(values);
  return outcome;
}

}  // namespace blakekit::parallel
