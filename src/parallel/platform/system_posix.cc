// The parallel addon's system calls on POSIX systems other than Linux: macOS, the BSDs (system.h;
// threads and opening files are in system_pthread.cc). As on Linux but for what Linux alone has:
// fstat and stat instead of statx, and a pipe instead of a memory file for the copies of guarded
// memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "frame/memory.h"
#include "parallel/platform/system.h"

namespace blakekit::parallel {
namespace {

FileKind kindOf(const struct stat& info) noexcept {
  FileKind kind;
  kind.regular = S_ISREG(info.st_mode);
  kind.size = static_cast<std::uint64_t>(info.st_size);
  return kind;
}

FileKind failedKind() noexcept {
  FileKind kind;
  kind.error_number = errno;
  return kind;
}

// Both ends of a pipe that never blocks and is not inherited by children.
bool openPipe(int ends[2]) noexcept {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK) != 0) {
      close(ends[0]);
      close(ends[1]);
      ends[0] = ends[1] = -1;
      return false;
    }
  }
  return true;
}

// What one write into a pipe takes at most: the most a pipe holds on macOS once it has grown.
constexpr std::size_t kPipeBytes = 64 << 10;

}  // namespace

FileKind kindAtPath(const char* path) noexcept {
  struct stat info;
  return stat(path, &info) == 0 ? kindOf(info) : failedKind();
}

FileKind kindOfOpenFile(int fd) noexcept {
  struct stat info;
  return fstat(fd, &info) == 0 ? kindOf(info) : failedKind();
}

GuardedWindow::~GuardedWindow() {
  freeBlock(bytes_);
  for (const int end : handles_) {
    if (end >= 0) close(end);
  }
}

bool GuardedWindow::open(std::size_t size) noexcept {
  size_ = size;
  bytes_ = static_cast<std::uint8_t*>(allocAligned(size, 64));
  return bytes_ != nullptr && openPipe(handles_);
}

// Through the pipe a part at a time: the kernel reads the source for write(), and fails with
// EFAULT where it is no longer mapped; each part is read back out before the next goes in, so the
// pipe never fills and neither call waits.
bool GuardedWindow::copyIn(std::span<const std::uint8_t> source) noexcept {
  std::size_t copied = 0;
  while (copied < source.size()) {
    const ssize_t count = write(handles_[1], source.data() + copied, std::min(source.size() - copied, kPipeBytes));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    std::size_t taken = 0;
    while (taken < static_cast<std::size_t>(count)) {
      const ssize_t got = read(handles_[0], bytes_ + copied + taken, static_cast<std::size_t>(count) - taken);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      taken += static_cast<std::size_t>(got);
    }
    copied += taken;
  }
  return true;
}

}  // namespace blakekit::parallel
