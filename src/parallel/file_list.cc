#include "parallel/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  bool stopped() const noexcept { return stopAsked(job_.stop_word); }

  static FileResult failed(int error_number) noexcept {
    FileResult result;
    result.kind = FileResultKind::kFailed;
    result.error_number = error_number;
    return result;
  }

  FileResult hashOne(const char* path, std::uint8_t* buffer) const noexcept {
    // An empty path is the caller's to refuse, in its own words.
    if (*path == '\0') return {};
    int fd;
    do {
      // Not blocking: a pipe or device opens at once, to be left to the caller.
      fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(errno);
    FileResult result = hashOpen(fd, buffer);
    close(fd);
    return result;
  }

  FileResult hashOpen(int fd, std::uint8_t* buffer) const noexcept {
#if defined(__linux__)
    // statx, not fstat: fstat became a symbol of its own only in glibc 2.33, and a prebuilt addon
    // asks for nothing newer than 2.28, where statx came.
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &info) != 0) return failed(errno);
    const bool regular = S_ISREG(info.stx_mode);
    const std::uint64_t size = info.stx_size;
#else
    struct stat info;
    if (fstat(fd, &info) != 0) return failed(errno);
    const bool regular = S_ISREG(info.st_mode);
    const auto size = static_cast<std::uint64_t>(info.st_size);
#endif
    if (!regular || size > job_.largest) return {};
    blake3_hasher hasher = start_;
    for (;;) {
      const ssize_t count = read(fd, buffer, kReadBytes);
      if (count < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (count == 0) break;
      blake3_hasher_update(&hasher, buffer, static_cast<std::size_t>(count));
      // A regular file ends at the first short read: no second read to learn that it has.
      if (static_cast<std::size_t>(count) < kReadBytes) break;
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
