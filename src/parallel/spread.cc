#include "parallel/spread.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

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
// file reads, a mapped memory file for kernel copies of guarded memory. Move-only; `ready()` is
// false when the window could not be had (the thread then leaves the pieces to others).
class Window {
 public:
  explicit Window(const SpreadJob& job) noexcept : size_(job.piece_bytes) {
    if (std::holds_alternative<FileInput>(job.input)) {
      bytes_ = static_cast<std::uint8_t*>(allocAligned(size_, 64));
      ready_ = bytes_ != nullptr;
    } else if (std::holds_alternative<GuardedMemoryInput>(job.input)) {
      ready_ = mapMemoryFile();
    } else {
      ready_ = true;
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (memory_file_ >= 0) {
      munmap(bytes_, size_);
      close(memory_file_);
    } else {
      freeBlock(bytes_);
    }
  }

  bool ready() const noexcept { return ready_; }

  // `length` bytes of the file from `offset`, or why not.
  std::optional<ReadFailure> readFile(const FileInput& file, std::size_t length, std::uint64_t offset) noexcept {
    std::size_t filled = 0;
    while (filled < length) {
      const ssize_t count = file.read_at(file.fd, bytes_ + filled, length - filled, static_cast<off_t>(offset + filled));
      if (count < 0) {
        if (errno == EINTR) continue;
        return ReadFailure{errno, offset + filled};
      }
      if (count == 0) return ReadFailure{0, offset + filled};
      filled += static_cast<std::size_t>(count);
    }
    return std::nullopt;
  }

  // `source` copied in by the kernel; false when part of it is no longer mapped.
  bool copyGuarded(std::span<const std::uint8_t> source) noexcept {
#if defined(__linux__)
    std::size_t written = 0;
    while (written < source.size()) {
      const ssize_t count = kernelCopy(memory_file_, source.data() + written, source.size() - written,
                                       static_cast<off_t>(written));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      written += static_cast<std::size_t>(count);
    }
#else
    std::memcpy(bytes_, source.data(), source.size());
#endif
    return true;
  }

  std::span<const std::uint8_t> bytes(std::size_t length) const noexcept { return {bytes_, length}; }

 private:
#if defined(__linux__)
  // A write of `source` into the memory file. The memory may have been freed by its owner
  // meanwhile (an ArrayBuffer transferred away and collected): the kernel reads it all the same, or
  // fails with EFAULT where it is no longer mapped, and a digest made of it is thrown away by the
  // addon, which checks at the end that the view still holds what it held. So the system call
  // itself, not libc's pwrite: a sanitizer intercepts pwrite and checks the memory it is given
  // before the call, and would end the process on exactly the read of freed memory that this copy
  // is here to make harmless. (32-bit systems pass the offset in two registers, in ways that
  // differ by architecture: there libc's pwrite is left to do it.)
  static ssize_t kernelCopy(int fd, const void* source, std::size_t count, off_t offset) noexcept {
#if defined(__LP64__) && defined(SYS_pwrite64)
    return syscall(SYS_pwrite64, fd, source, count, offset);
#else
    return pwrite(fd, source, count, offset);
#endif
  }
#endif

  bool mapMemoryFile() noexcept {
#if defined(__linux__)
    memory_file_ = static_cast<int>(syscall(SYS_memfd_create, "blakekit-window", MFD_CLOEXEC));
    if (memory_file_ < 0) return false;
    void* map = MAP_FAILED;
    if (ftruncate(memory_file_, static_cast<off_t>(size_)) == 0) {
      map = mmap(nullptr, size_, PROT_READ, MAP_SHARED, memory_file_, 0);
    }
    if (map == MAP_FAILED) {
      close(memory_file_);
      memory_file_ = -1;
      return false;
    }
    bytes_ = static_cast<std::uint8_t*>(map);
    return true;
#else
    // Elsewhere the copy is a plain one: memory taken away meanwhile is not caught there.
    bytes_ = static_cast<std::uint8_t*>(allocAligned(size_, 64));
    return bytes_ != nullptr;
#endif
  }

  std::size_t size_;
  std::uint8_t* bytes_ = nullptr;
  int memory_file_ = -1;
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
      bytes = window.bytes(length);
    } else {
      if (auto failure = window.readFile(std::get<FileInput>(job.input), length, offset)) {
        board.fail(*failure);
        return;
      }
      bytes = window.bytes(length);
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
    const ssize_t count = file.read_at(file.fd, &byte, 1, static_cast<off_t>(file.length));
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
