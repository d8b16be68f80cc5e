// The parallel addon's system calls on Windows (system.h).
//
// Descriptors from JavaScript belong to node.exe's own C library (linked into it statically, so
// not this DLL's msvcrt): their handles come from the host's libuv, uv_get_osfhandle, found in the
// running program. Files this addon opens itself are kept as their handles (HandleToLong: a
// handle's value fits in 32 bits, as Windows guarantees for 32-bit interoperability).
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "frame/memory.h"
#include "parallel/platform/system.h"

namespace blakekit::parallel {
namespace {

// The host's libuv functions, when the program has them (node.exe does; the native tests do not,
// and their descriptors are this C library's).
struct HostLibuv {
  using GetHandle = HANDLE (*)(int fd);
  using TranslateError = int (*)(int system_error);
  GetHandle get_handle = nullptr;
  TranslateError translate_error = nullptr;
};

const HostLibuv& hostLibuv() noexcept {
  static const HostLibuv host = [] {
    HostLibuv found;
    HMODULE program = GetModuleHandleW(nullptr);
    if (program != nullptr) {
      found.get_handle = reinterpret_cast<HostLibuv::GetHandle>(
          reinterpret_cast<void*>(GetProcAddress(program, "uv_get_osfhandle")));
      found.translate_error = reinterpret_cast<HostLibuv::TranslateError>(
          reinterpret_cast<void*>(GetProcAddress(program, "uv_translate_sys_error")));
    }
    return found;
  }();
  return host;
}

// A Windows error as the host's fs reports it: libuv's number, negated (its error numbers are
// negative); without libuv, the C library's errno for the common ones.
int hostErrorNumber(DWORD error) noexcept {
  if (const auto translate = hostLibuv().translate_error) return -translate(static_cast<int>(error));
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FLAGS:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

ssize_t failWith(DWORD error) noexcept {
  errno = hostErrorNumber(error);
  return -1;
}

HANDLE handleOfHostDescriptor(int fd) noexcept {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  if (const auto get_handle = hostLibuv().get_handle) return get_handle(fd);
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

HANDLE handleOf(int file) noexcept { return LongToHandle(file); }

// One ReadFile of at most a GiB (its count is 32 bits), at `offset` when given; 0 at the end.
ssize_t readHandle(HANDLE handle, void* buffer, std::size_t count, const FileOffset* offset) noexcept {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return failWith(ERROR_INVALID_HANDLE);
  const DWORD wanted = static_cast<DWORD>(count < (DWORD{1} << 30) ? count : (DWORD{1} << 30));
  OVERLAPPED position{};
  if (offset != nullptr) {
    const auto at = static_cast<std::uint64_t>(*offset);
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
  }
  DWORD got = 0;
  if (ReadFile(handle, buffer, wanted, &got, offset != nullptr ? &position : nullptr)) return static_cast<ssize_t>(got);
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  // A handle not opened for reading: libuv's fs reads report it as ERROR_INVALID_FLAGS (EBADF, as
  // on POSIX), not as the access denied it is, and so does this read.
  return failWith(error == ERROR_ACCESS_DENIED ? ERROR_INVALID_FLAGS : error);
}

// `path` (UTF-8) as a wide string, or an empty one when it is not valid UTF-8 or too long to be
// opened without the \\?\ prefix (fs's own ways handle those).
Vector<wchar_t> widePath(const char* path) noexcept {
  Vector<wchar_t> wide;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 1 || length >= MAX_PATH) return wide;
  wide.resize(static_cast<std::size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length) != length) wide.clear();
  return wide;
}

bool isSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// Whether the last part of the path names a DOS device (CON, NUL, COM1, LPT1...), which Windows
// finds in every folder and with any extension.
bool namesADevice(const wchar_t* path) noexcept {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c) {
    if (isSeparator(*c) || *c == L':') name = c + 1;
  }
  std::size_t stem = 0;
  while (name[stem] != L'\0' && name[stem] != L'.' && name[stem] != L' ' && name[stem] != L':') ++stem;
  static constexpr const wchar_t* kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (stem == std::wcslen(device) && _wcsnicmp(name, device, stem) == 0) return true;
  }
  // COM0-9 and LPT0-9, and their superscript-digit forms.
  if (stem == 4 && (_wcsnicmp(name, L"COM", 3) == 0 || _wcsnicmp(name, L"LPT", 3) == 0)) {
    const wchar_t digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
  }
  return false;
}

// Paths a list leaves to the caller without looking at them: two separators first (a share, a
// named pipe \\.\pipe\..., a device \\.\..., a \\?\ path), whose attributes may say "a normal
// file" of something that acts on being opened; and DOS devices.
bool leftUnlooked(const wchar_t* path) noexcept {
  return (isSeparator(path[0]) && isSeparator(path[1])) || namesADevice(path);
}

FileKind kindOfAttributes(DWORD attributes, DWORD size_high, DWORD size_low) noexcept {
  FileKind kind;
  // A link (reparse point) shows its own attributes here, not its target's: left to the caller.
  kind.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  kind.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  return kind;
}

struct ThreadStart {
  ThreadMain main;
  void* argument;
};

DWORD WINAPI threadTrampoline(void* start_block) {
  const ThreadStart start = *static_cast<ThreadStart*>(start_block);
  freeBlock(start_block);
  start.main(start.argument);
  return 0;
}

}  // namespace

ssize_t positionedRead(int fd, void* buffer, std::size_t count, FileOffset offset) noexcept {
  // ReadFile at an offset of a handle opened for synchronous reads (as fs.open's are) reads there
  // and leaves the other threads' reads alone; it also moves the file's position, which the
  // callers, who read only by position, never use.
  return readHandle(handleOfHostDescriptor(fd), buffer, count, &offset);
}

ssize_t readSome(int fd, void* buffer, std::size_t count) noexcept {
  return readHandle(handleOf(fd), buffer, count, nullptr);
}

bool startDetachedThread(ThreadMain main, void* argument) noexcept {
  auto* start = static_cast<ThreadStart*>(allocAligned(sizeof(ThreadStart), alignof(ThreadStart)));
  if (start == nullptr) return false;
  *start = ThreadStart{main, argument};
  HANDLE thread = CreateThread(nullptr, 0, threadTrampoline, start, 0, nullptr);
  if (thread == nullptr) {
    freeBlock(start);
    return false;
  }
  CloseHandle(thread);
  return true;
}

FileKind kindAtPath(const char* path) noexcept {
  const Vector<wchar_t> wide = widePath(path);
  if (wide.empty() || leftUnlooked(wide.data())) return {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.data(), GetFileExInfoStandard, &data)) {
    FileKind kind;
    kind.error_number = hostErrorNumber(GetLastError());
    return kind;
  }
  return kindOfAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

FileKind kindOfOpenFile(int fd) noexcept {
  const HANDLE handle = handleOf(fd);
  // A disk file: not a pipe, console or other character device, whatever the path looked like.
  if (GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    FileKind kind;
    kind.error_number = hostErrorNumber(GetLastError());
    return kind;
  }
  return kindOfAttributes(information.dwFileAttributes, information.nFileSizeHigh, information.nFileSizeLow);
}

int openForReading(const char* path) noexcept {
  const Vector<wchar_t> wide = widePath(path);
  if (wide.empty()) return static_cast<int>(failWith(ERROR_FILE_NOT_FOUND));
  // Shared for writing and deleting too, as fs.open shares: a list never stops others using the
  // file.
  const HANDLE handle = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(failWith(GetLastError()));
  return HandleToLong(handle);
}

void closeFile(int fd) noexcept { CloseHandle(handleOf(fd)); }

GuardedWindow::~GuardedWindow() { freeBlock(bytes_); }

bool GuardedWindow::open(std::size_t size) noexcept {
  size_ = size;
  bytes_ = static_cast<std::uint8_t*>(allocAligned(size, 64));
  return bytes_ != nullptr;
}

// ReadProcessMemory of this very process copies what is mapped and fails (ERROR_PARTIAL_COPY,
// ERROR_NOACCESS) where the memory is no longer there, instead of faulting.
bool GuardedWindow::copyIn(std::span<const std::uint8_t> source) noexcept {
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), source.data(), bytes_, source.size(), &copied) != 0 &&
         copied == source.size();
}

}  // namespace blakekit::parallel
