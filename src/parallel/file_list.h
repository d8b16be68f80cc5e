// Many files hashed whole, one thread to a file, the files spread over the crew (crew.h). For a
// list of small files this beats any JavaScript loop: a file of a few KiB costs a handful of
// system calls and a microsecond of hashing, and no JavaScript runs per file.
//
// Only regular files up to a length are hashed here; the rest (larger ones, directories,
// devices, pipes) are left to the caller, which has its own ways for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "parallel/platform/system.h"
#include "parallel/tree.h"

namespace blakekit::parallel {

// How an open file is read: FileRead (platform/system.h), read's signature. Every list reads with
// the system's own (readSome); tests give a reader of their own (one that returns short counts,
// say).
struct FileListJob {
  // NUL-terminated paths, as the system takes them (on Windows: UTF-8).
  std::span<const char* const> paths;
  TreeMode mode;
  // Regular files longer than this are left to the caller.
  std::uint64_t largest;
  unsigned threads;
  // As in SpreadJob: once this word is not zero or this flag is set, the files not yet hashed
  // (those being read among them) are left.
  const std::int32_t* stop_word;
  const std::atomic<bool>* stop_flag = nullptr;
  FileRead read = readSome;
};

enum class FileResultKind : std::uint8_t { kLeft, kDigest, kFailed };

struct FileResult {
  FileResultKind kind = FileResultKind::kLeft;
  // errno of the failed open, stat or read.
  int error_number = 0;
  Digest digest{};
};

// One result for each path, in `results` (as long as the paths). False when no read buffer could
// be had for any thread: every file is then left.
bool hashFileList(const FileListJob& job, std::span<FileResult> results) noexcept;

}  // namespace blakekit::parallel
