// What the parallel addon asks of the operating system, behind one interface so that the rest of
// src/parallel is the same everywhere: threads, reading files by position and in sequence, looking
// at a path before opening it, and copying memory that its owner may take away meanwhile. One
// source file per system implements it: system_linux.cc, system_posix.cc (macOS and the other
// POSIX systems) and system_windows.cc; the first two share system_pthread.cc.
//
// A failed call returns -1 (or an error number in its result) with `errno` set to the error as the
// host's fs module reports it: the C library's errno on POSIX; on Windows the number of libuv's
// error (uv_translate_sys_error, negated, as fs's `errno` is), so that JavaScript names it as fs
// would (ENOENT, EACCES...).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace blakekit::parallel {

// Offsets of positioned reads: off_t is 32 bits in the Windows C library.
#if defined(_WIN32)
using FileOffset = std::int64_t;
#else
using FileOffset = off_t;
#endif

// How a file is read at a position: pread's signature. `fd` is a descriptor of the host's (as
// fs.open gives it: on Windows one of node.exe's C library, turned into its handle through the
// host's libuv).
using PositionedRead = ssize_t (*)(int fd, void* buffer, std::size_t count, FileOffset offset);
// How a file opened by openForReading is read in sequence: read's signature.
using FileRead = ssize_t (*)(int fd, void* buffer, std::size_t count);

#if defined(_WIN32)
ssize_t positionedRead(int fd, void* buffer, std::size_t count, FileOffset offset) noexcept;
ssize_t readSome(int fd, void* buffer, std::size_t count) noexcept;
#else
inline constexpr PositionedRead positionedRead = ::pread;
inline constexpr FileRead readSome = ::read;
#endif

// Starts a thread that runs main(argument) and is never joined; false when none can be started.
using ThreadMain = void (*)(void* argument);
bool startDetachedThread(ThreadMain main, void* argument) noexcept;

// What is at a path, or in an open file. A path that is not one of a regular file, or that this
// system must not even look at closely (see system_windows.cc), is simply not regular.
struct FileKind {
  int error_number = 0;
  bool regular = false;
  std::uint64_t size = 0;
};
// Looks without opening: opening a FIFO, even without blocking, and closing it again ends a
// writer waiting on it with SIGPIPE; a device or a named pipe may act on being opened.
FileKind kindAtPath(const char* path) noexcept;
FileKind kindOfOpenFile(int fd) noexcept;

// Opens `path` (UTF-8 on Windows, the bytes as given elsewhere) for reading, without blocking on
// it, for readSome and kindOfOpenFile: the file (on Windows its handle, HandleToLong), or -1.
int openForReading(const char* path) noexcept;
void closeFile(int fd) noexcept;

// The window a thread copies pieces of guarded memory into (spread.h): memory its owner may take
// away meanwhile (an ArrayBuffer transferred or shrunk from JavaScript). The system makes the
// copy, and reports memory that is no longer mapped as an error where a read of it would end the
// process: on Linux a write into a memory file mapped as the window, elsewhere on POSIX a write
// into a pipe read back into the window, on Windows ReadProcessMemory of this process.
class GuardedWindow {
 public:
  GuardedWindow() noexcept = default;
  GuardedWindow(const GuardedWindow&) = delete;
  GuardedWindow& operator=(const GuardedWindow&) = delete;
  ~GuardedWindow();

  // Room for `size` bytes; false when the system gives none.
  bool open(std::size_t size) noexcept;
  // `source` (at most the window's size) copied to the window's start; false when part of it is
  // no longer there.
  bool copyIn(std::span<const std::uint8_t> source) noexcept;
  const std::uint8_t* bytes() const noexcept { return bytes_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  // The system's objects behind the window: on Linux the memory file; elsewhere on POSIX the
  // pipe's read and write ends; none on Windows.
  int handles_[2] = {-1, -1};
};

}  // namespace blakekit::parallel
