#include "parallel/file_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
#include "blake3.h"
}

#include "frame/memory.h"
#include "parallel/crew.h"

namespace blakekit::parallel {
namespace {

constexpr std::size_t kReadBytes = 64 << 10;

// A hasher in the job's mode with nothing absorbed: the C implementation's own start of a hash
// (its hasher_init_base), from the mode's key words and flags.
blake3_hasher startingHasher(const TreeMode& mode) noexcept {
  blake3_hasher hasher;
  std::memset(&hasher, 0, sizeof hasher);
  std::memcpy(hasher.key, mode.key.data(), sizeof hasher.key);
  std::memcpy(hasher.chunk.cv, mode.key.data(), sizeof hasher.chunk.cv);
  hasher.chunk.flags = mode.flags;
  return hasher;
}

class FileBoard final : public CrewTask {
 public:
  FileBoard(const FileListJob& job, std::span<FileResult> results) noexcept
      : job_(job), results_(results), start_(startingHasher(job.mode)) {}

  bool workLeft() const noexcept override {
    return !stopped() && next_.load(std::memory_order_relaxed) < job_.paths.size();
  }

  bool help() noexcept override {
    auto* buffer = static_cast<std::uint8_t*>(allocAligned(kReadBytes, 64));
    if (buffer == nullptr) return false;
    helped_.store(true, std::memory_order_relaxed);
    while (!stopped()) {
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= job_.paths.size()) break;
      results_[index] = hashOne(job_.paths[index], buffer);
    }
    freeBlock(buffer);
    return true;
  }

  bool anyHelped() const noexcept { return helped_.load(std::memory_order_relaxed); }

 private:
  bool stopped() const noexcept { return stopAsked(job_.stop_word, job_.stop_flag); }

  static FileResult failed(int error_number) noexcept {
    FileResult result;
    result.kind = FileResultKind::kFailed;
    result.error_number = error_number;
    return result;
  }

  FileResult hashOne(const char* path, std::uint8_t* buffer) const noexcept {
    // An empty path is the caller's to refuse, in its own words.
    if (*path == '\0') return {};
    // Looked at before it is opened: opening a FIFO, even without blocking, and closing it again
    // would end a writer waiting on it with SIGPIPE; a device may act on being opened.
    const FileKind kind = kindAtPath(path);
    if (kind.error_number != 0) return failed(kind.error_number);
    if (!kind.regular || kind.size > job_.largest) return {};
    const int fd = openForReading(path);
    if (fd < 0) return failed(errno);
    FileResult result = hashOpen(fd, buffer);
    closeFile(fd);
    return result;
  }

  FileResult hashOpen(int fd, std::uint8_t* buffer) const noexcept {
    const FileKind kind = kindOfOpenFile(fd);
    if (kind.error_number != 0) return failed(kind.error_number);
    if (!kind.regular || kind.size > job_.largest) return {};
    blake3_hasher hasher = start_;
    // To the read that returns 0 bytes, whatever the size said: /proc and /sys files report 0
    // and come in short reads, and so may files of FUSE and network file systems. Such a file may
    // go on for a long time (or grow as it is read): a stop leaves it, unfinished, to the caller.
    for (;;) {
      if (stopped()) return {};
      const ssize_t count = job_.read(fd, buffer, kReadBytes);
      if (count < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (count == 0) break;
      blake3_hasher_update(&hasher, buffer, static_cast<std::size_t>(count));
    }
    FileResult result;
    result.kind = FileResultKind::kDigest;
    blake3_hasher_finalize(&hasher, result.digest.data(), result.digest.size());
    return result;
  }

  const FileListJob& job_;
  std::span<FileResult> results_;
  const blake3_hasher start_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> helped_{false};
};

}  // namespace

bool hashFileList(const FileListJob& job, std::span<FileResult> results) noexcept {
  std::fill(results.begin(), results.end(), FileResult{});
  if (job.paths.empty()) return true;
  FileBoard board(job, results);
  const auto threads = std::min<std::size_t>(job.paths.size(), std::clamp(job.threads, 1u, kMaxThreads));
  runOnCrew(board, static_cast<unsigned>(threads) - 1);
  return board.anyHelped();
}

}  // namespace blakekit::parallel
