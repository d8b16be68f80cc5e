// The parallel addon's system calls on Linux (system.h; threads and opening files are in
// system_pthread.cc).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "parallel/platform/system.h"

namespace blakekit::parallel {
namespace {

// statx, not stat: stat and fstat became symbols of their own only in glibc 2.33, and a prebuilt
// addon asks for nothing newer than 2.28, where statx came.
FileKind statxKind(int dir, const char* path, int flags) noexcept {
  FileKind kind;
  struct statx info;
  if (statx(dir, path, flags, STATX_TYPE | STATX_SIZE, &info) != 0) {
    kind.error_number = errno;
    return kind;
  }
  kind.regular = S_ISREG(info.stx_mode);
  kind.size = info.stx_size;
  return kind;
}

// A write of `source` into the memory file. The memory may have been freed by its owner
// meanwhile (an ArrayBuffer transferred away and collected): the kernel reads it all the same, or
// fails with EFAULT where it is no longer mapped, and a digest made of it is thrown away by the
// addon, which checks at the end that the view still holds what it held. So the system call
// itself, not libc's pwrite: a sanitizer intercepts pwrite and checks the memory it is given
// before the call, and would end the process on exactly the read of freed memory that this copy
// is here to make harmless. (32-bit systems pass the offset in two registers, in ways that
// differ by architecture: there libc's pwrite is left to do it.)
ssize_t kernelCopy(int fd, const void* source, std::size_t count, off_t offset) noexcept {
#if defined(__LP64__) && defined(SYS_pwrite64)
  return syscall(SYS_pwrite64, fd, source, count, offset);
#else
  return pwrite(fd, source, count, offset);
#endif
}

}  // namespace

FileKind kindAtPath(const char* path) noexcept { return statxKind(AT_FDCWD, path, 0); }

FileKind kindOfOpenFile(int fd) noexcept { return statxKind(fd, "", AT_EMPTY_PATH); }

GuardedWindow::~GuardedWindow() {
  if (handles_[0] >= 0) {
    munmap(bytes_, size_);
    close(handles_[0]);
  }
}

bool GuardedWindow::open(std::size_t size) noexcept {
  size_ = size;
  const int memory_file = static_cast<int>(syscall(SYS_memfd_create, "blakekit-window", MFD_CLOEXEC));
  if (memory_file < 0) return false;
  void* map = MAP_FAILED;
  if (ftruncate(memory_file, static_cast<off_t>(size)) == 0) {
    map = mmap(nullptr, size, PROT_READ, MAP_SHARED, memory_file, 0);
  }
  if (map == MAP_FAILED) {
    close(memory_file);
    return false;
  }
  handles_[0] = memory_file;
  bytes_ = static_cast<std::uint8_t*>(map);
  return true;
}

bool GuardedWindow::copyIn(std::span<const std::uint8_t> source) noexcept {
  std::size_t written = 0;
  while (written < source.size()) {
    const ssize_t count = kernelCopy(handles_[0], source.data() + written, source.size() - written,
                                     static_cast<off_t>(written));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace blakekit::parallel
