// hashPieces against the official implementation's own hasher (blake3.h): the same digest for any
// cut of the input into pieces and any number of threads taking them, in every mode, from memory
// and from a file (read whole or in short counts). The lengths sit around the places where the
// tree changes shape: one chunk and a byte, a power of two of chunks and a byte either side (the
// left subtrees), an odd number of pieces and a byte either side (a root over a count that is no
// power of two, a short last piece), and pieces larger than the kernels' batch of chunks. Then
// the ways a hash ends without a digest (a file shorter or longer than its length among them),
// and jobs on several threads at once, which share the process's helper threads. Then lists of
// whole files: regular ones hashed, in short reads too, and /proc files of size 0 to their end;
// the rest left, a FIFO with a writer waiting on it and a pipe never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include "blake3.h"
}

#include "parallel/file_list.h"
#include "parallel/spread.h"
#include "test_bytes.h"

namespace {

using namespace blakekit::parallel;
using blakekit::testing::Bytes;
using blakekit::testing::toHex;

constexpr std::size_t KiB = 1024;

enum class Mode { kPlain, kKeyed, kDeriveKey };
constexpr Mode kModes[] = {Mode::kPlain, Mode::kKeyed, Mode::kDeriveKey};
constexpr char kContext[] = "blakekit 2026-01-01 native test of the parallel tree";

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::kPlain: return "plain";
    case Mode::kKeyed: return "keyed";
    case Mode::kDeriveKey: return "derive-key";
  }
  return "?";
}

// Random bytes: a repeated pattern could hide a piece hashed twice, or in the wrong place.
Bytes randomBytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

const Bytes& key() {
  static const Bytes bytes = randomBytes(32, 32);
  return bytes;
}

TreeMode treeMode(Mode mode) {
  switch (mode) {
    case Mode::kPlain: return plainMode();
    case Mode::kKeyed: return keyedMode(std::span<const std::uint8_t, 32>(key().data(), 32));
    case Mode::kDeriveKey:
      return deriveKeyMode({reinterpret_cast<const std::uint8_t*>(kContext), std::strlen(kContext)});
  }
  return plainMode();
}

std::string reference(std::span<const std::uint8_t> bytes, Mode mode) {
  blake3_hasher hasher;
  switch (mode) {
    case Mode::kPlain: blake3_hasher_init(&hasher); break;
    case Mode::kKeyed: blake3_hasher_init_keyed(&hasher, key().data()); break;
    case Mode::kDeriveKey: blake3_hasher_init_derive_key(&hasher, kContext); break;
  }
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return toHex(digest);
}

// An outcome as text, so that a failed comparison shows what came instead of the digest.
std::string describe(const SpreadOutcome& outcome) {
  if (const auto* digest = std::get_if<Digest>(&outcome)) return toHex(*digest);
  if (const auto* failure = std::get_if<ReadFailure>(&outcome)) {
    return "ReadFailure errno " + std::to_string(failure->error_number) + " at " +
           std::to_string(failure->offset);
  }
  if (const auto* grew = std::get_if<FileGrew>(&outcome)) return "FileGrew at " + std::to_string(grew->length);
  if (std::holds_alternative<Stopped>(outcome)) return "Stopped";
  if (const auto* gone = std::get_if<InputGone>(&outcome)) return "InputGone at " + std::to_string(gone->offset);
  return "OutOfMemory";
}

// Reads as pread does, but at most a few hundred bytes a call, a different count each time, and
// now and then nothing but EINTR: what a signal, or a network or FUSE file system, does to reads.
// No digest may change for it.
ssize_t shortPread(int fd, void* buffer, std::size_t count, FileOffset offset) {
  thread_local unsigned calls = 0;
  ++calls;
  if (calls % 7 == 0) {
    errno = EINTR;
    return -1;
  }
  return positionedRead(fd, buffer, std::min<std::size_t>(count, 1 + calls * 389 % 1500), offset);
}

// The same for read.
ssize_t shortRead(int fd, void* buffer, std::size_t count) {
  thread_local unsigned calls = 0;
  ++calls;
  if (calls % 7 == 0) {
    errno = EINTR;
    return -1;
  }
  return readSome(fd, buffer, std::min<std::size_t>(count, 1 + calls * 389 % 1500));
}

// A temporary file holding `bytes`, removed from its folder at once: the descriptor keeps it (on
// Windows, where an open file cannot be removed, when it is closed).
class TempFile {
 public:
  explicit TempFile(std::span<const std::uint8_t> bytes, int flags = O_RDONLY) {
#if defined(_WIN32)
    static std::atomic<unsigned> made{0};
    name_ = (std::filesystem::temp_directory_path() /
             ("blakekit-parallel-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++)))
                .string();
    const int writer = _open(name_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    flags |= _O_BINARY;
#else
    std::string name = (std::filesystem::temp_directory_path() / "blakekit-parallel-XXXXXX").string();
    const int writer = mkstemp(name.data());
#endif
    if (writer < 0) {
      ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
      return;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const auto count = write(writer, bytes.data() + written, static_cast<unsigned>(bytes.size() - written));
      if (count <= 0) {
        ADD_FAILURE() << "write: " << std::strerror(errno);
        break;
      }
      written += static_cast<std::size_t>(count);
    }
    close(writer);
#if defined(_WIN32)
    fd_ = open(name_.c_str(), flags);
    if (fd_ < 0) ADD_FAILURE() << "open: " << std::strerror(errno);
#else
    fd_ = open(name.c_str(), flags);
    if (fd_ < 0) ADD_FAILURE() << "open: " << std::strerror(errno);
    unlink(name.c_str());
#endif
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
#if defined(_WIN32)
    if (!name_.empty()) std::remove(name_.c_str());
#endif
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
#if defined(_WIN32)
  std::string name_;
#endif
};

// Writes `byte` at `offset` of the file open at `fd`, as pwrite does.
bool writeByteAt(int fd, char byte, FileOffset offset) {
#if defined(_WIN32)
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &byte, 1, &written, &position) && written == 1;
#else
  return pwrite(fd, &byte, 1, offset) == 1;
#endif
}

constexpr std::size_t kPieceSizes[] = {KiB, 2 * KiB, 64 * KiB};
// Stop words that stop: any value but zero.
constexpr std::int32_t kStopValues[] = {1, -1, 0x7fffffff};
constexpr unsigned kThreadCounts[] = {1, 2, 7};

// The lengths hashed with pieces of `piece` bytes: every one longer than a piece.
std::vector<std::size_t> lengthsFor(std::size_t piece) {
  std::vector<std::size_t> lengths = {1025, 2047, 2048, 2049};
  for (std::size_t chunks : {4, 32, 256}) {
    for (std::size_t length : {chunks * KiB - 1, chunks * KiB, chunks * KiB + 1}) lengths.push_back(length);
  }
  for (std::size_t length : {3 * piece - 1, 3 * piece + 1, 5 * piece + 1, 7 * piece - 1}) lengths.push_back(length);
  std::erase_if(lengths, [piece](std::size_t length) { return length <= piece; });
  return lengths;
}

std::size_t longestLength() {
  std::size_t longest = 0;
  for (std::size_t piece : kPieceSizes) {
    for (std::size_t length : lengthsFor(piece)) longest = std::max(longest, length);
  }
  return longest;
}

// One random input long enough for every case: from memory each case hashes a prefix of it, from a
// file a file of just that prefix (a file is hashed to its end: one that goes on past the length
// it is given fails).
const Bytes& input() {
  static const Bytes bytes = randomBytes(longestLength() + 5, 1);
  return bytes;
}

// The files of the prefixes of input(), each made when first asked for.
class PrefixFiles {
 public:
  int fd(std::size_t length) {
    auto& file = files_[length];
    if (!file) file = std::make_unique<TempFile>(std::span<const std::uint8_t>(input()).first(length));
    return file->fd();
  }

 private:
  std::map<std::size_t, std::unique_ptr<TempFile>> files_;
};

enum class Source { kMemory, kGuardedMemory, kFile, kFileInShortReads };

SpreadInput prefixOf(Source source, PrefixFiles& files, std::size_t length) {
  const auto bytes = std::span<const std::uint8_t>(input()).first(length);
  if (source == Source::kFile) return FileInput{files.fd(length), length};
  if (source == Source::kFileInShortReads) return FileInput{files.fd(length), length, shortPread};
  if (source == Source::kGuardedMemory) return GuardedMemoryInput{bytes};
  return MemoryInput{bytes};
}

void checkTable(Source source) {
  PrefixFiles files;
  // Some jobs with a stop word that stays zero: present but never set, it changes nothing.
  const std::int32_t zero = 0;
  for (const Mode mode : kModes) {
    std::map<std::size_t, std::string> expected;
    for (const std::size_t piece : kPieceSizes) {
      for (const std::size_t length : lengthsFor(piece)) {
        auto [place, fresh] = expected.try_emplace(length);
        if (fresh) place->second = reference(std::span<const std::uint8_t>(input()).first(length), mode);
        for (const unsigned threads : kThreadCounts) {
          SCOPED_TRACE(::testing::Message() << nameOf(mode) << ", " << length << " bytes in pieces of "
                                            << piece << ", " << threads << " threads");
          const SpreadJob job{prefixOf(source, files, length), treeMode(mode), piece, threads,
                              threads == 2 ? &zero : nullptr};
          EXPECT_EQ(describe(hashPieces(job)), place->second);
        }
      }
    }
  }
}

TEST(HashPieces, FromMemoryGivesTheOfficialDigest) { checkTable(Source::kMemory); }

TEST(HashPieces, FromGuardedMemoryGivesTheOfficialDigest) { checkTable(Source::kGuardedMemory); }

TEST(HashPieces, FromAFileGivesTheOfficialDigest) { checkTable(Source::kFile); }

TEST(HashPieces, FromAFileReadInShortCountsGivesTheOfficialDigest) { checkTable(Source::kFileInShortReads); }

// Guarded memory that is no longer mapped (what a transferred or shrunk ArrayBuffer leaves) fails
// the job at the first piece that reaches it, and the process goes on.
// Pages of memory of their own, whose second half can be given back to the system.
class Pages {
 public:
  explicit Pages(std::size_t bytes) : bytes_(bytes) {
#if defined(_WIN32)
    region_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    region_ = map == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(map);
#endif
  }
  ~Pages() {
#if defined(_WIN32)
    if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
#else
    if (region_ != nullptr) munmap(region_, half_gone_ ? bytes_ / 2 : bytes_);
#endif
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  std::uint8_t* region() const { return region_; }
  bool giveBackSecondHalf() {
    half_gone_ = true;
#if defined(_WIN32)
    return VirtualFree(region_ + bytes_ / 2, bytes_ / 2, MEM_DECOMMIT) != 0;
#else
    return munmap(region_ + bytes_ / 2, bytes_ / 2) == 0;
#endif
  }

 private:
  std::size_t bytes_;
  std::uint8_t* region_ = nullptr;
  bool half_gone_ = false;
};

TEST(HashPieces, GuardedMemoryThatIsGoneIsInputGone) {
  // 64 KiB: a whole number of pages everywhere (Windows hands out memory in 64 KiB pieces).
  const std::size_t bytes_in_all = 64 * KiB;
  Pages pages(bytes_in_all);
  std::uint8_t* region = pages.region();
  ASSERT_NE(region, nullptr);
  std::memset(region, 7, bytes_in_all);
  // The second half is gone.
  ASSERT_TRUE(pages.giveBackSecondHalf());
  const std::span<const std::uint8_t> bytes(region, bytes_in_all);
#if defined(_WIN32)
  // Wine's ReadProcessMemory reads this process's memory through its server, which sees the pages
  // given back still reserved (as zeros) where Windows fails the copy: no fault either way.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    const std::string outcome = describe(hashPieces({GuardedMemoryInput{bytes}, plainMode(), 8 * KiB, 7, nullptr}));
    EXPECT_TRUE(outcome.starts_with("InputGone at ") || outcome.size() == 64) << outcome;
    GTEST_SKIP() << "wine copies memory given back without failing";
  }
#endif
  EXPECT_EQ(describe(hashPieces({GuardedMemoryInput{bytes}, plainMode(), 8 * KiB, 1, nullptr})),
            "InputGone at " + std::to_string(bytes_in_all / 2));
  EXPECT_EQ(describe(hashPieces({GuardedMemoryInput{bytes}, plainMode(), 8 * KiB, 7, nullptr})).rfind("InputGone at ", 0), 0u);
}

TEST(HashPieces, AStopWordOrFlagAlreadySetStopsTheHash) {
  const Bytes bytes = randomBytes(16 * KiB + 1, 2);
  const TempFile file(bytes);
  const std::atomic<bool> flag_set{true};
  const std::atomic<bool> flag_clear{false};
  const std::int32_t zero = 0;
  // Any value of the word but zero stops; so does the flag, whatever the word.
  const std::pair<const std::int32_t*, const std::atomic<bool>*> stops[] = {
      {&kStopValues[0], nullptr}, {&kStopValues[1], &flag_clear}, {&kStopValues[2], nullptr},
      {nullptr, &flag_set},       {&zero, &flag_set},
  };
  for (const auto& [word, flag] : stops) {
    for (const bool from_file : {false, true}) {
      for (const unsigned threads : {1u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "word " << (word ? std::to_string(*word) : "none") << ", flag "
                                          << (flag ? (flag->load() ? "set" : "clear") : "none")
                                          << (from_file ? ", a file, " : ", memory, ") << threads << " threads");
        const SpreadInput where = from_file ? SpreadInput{FileInput{file.fd(), bytes.size()}}
                                            : SpreadInput{MemoryInput{bytes}};
        EXPECT_EQ(describe(hashPieces({where, plainMode(), KiB, threads, word, flag})), "Stopped");
      }
    }
  }
}

// The flag a read sets at its fifth call, so that a job is stopped while it runs, not before.
std::atomic<std::atomic<bool>*> flag_to_set{nullptr};
std::atomic<int> reads_before_flag{0};
ssize_t preadThatSetsTheFlag(int fd, void* buffer, std::size_t count, FileOffset offset) {
  if (reads_before_flag.fetch_sub(1) == 1) flag_to_set.load()->store(true);
  return positionedRead(fd, buffer, count, offset);
}

TEST(HashPieces, AFlagSetWhileTheHashRunsStopsIt) {
  const Bytes bytes = randomBytes(64 * KiB + 1, 2);
  const TempFile file(bytes);
  for (const unsigned threads : {1u, 7u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::atomic<bool> flag{false};
    flag_to_set = &flag;
    reads_before_flag = 5;
    EXPECT_EQ(describe(hashPieces({FileInput{file.fd(), bytes.size(), preadThatSetsTheFlag}, plainMode(), KiB,
                                   threads, nullptr, &flag})),
              "Stopped");
  }
}

TEST(HashPieces, AFileThatEndsBeforeItsLengthIsAReadFailureWithErrorZero) {
  const Bytes bytes = randomBytes(10 * KiB + 3, 3);
  const TempFile file(bytes);
  const std::uint64_t size = bytes.size();
  for (const PositionedRead read_at : {PositionedRead{positionedRead}, PositionedRead{shortPread}}) {
    for (const std::uint64_t length : {size + 1, size + KiB, 2 * size}) {
      SCOPED_TRACE(::testing::Message() << "a length of " << length << " for " << size << " bytes"
                                        << (read_at == shortPread ? ", short reads" : ""));
      // One thread reads the pieces in order: the first that comes up short ends where the file does.
      EXPECT_EQ(describe(hashPieces({FileInput{file.fd(), length, read_at}, plainMode(), KiB, 1, nullptr})),
                "ReadFailure errno 0 at " + std::to_string(size));
      // Several threads: whichever piece failed first, at or after the end, within the length.
      const SpreadOutcome outcome = hashPieces({FileInput{file.fd(), length, read_at}, treeMode(Mode::kKeyed), KiB, 7, nullptr});
      const auto* failure = std::get_if<ReadFailure>(&outcome);
      ASSERT_NE(failure, nullptr) << describe(outcome);
      EXPECT_EQ(failure->error_number, 0);
      EXPECT_GE(failure->offset, size);
      EXPECT_LT(failure->offset, length);
    }
  }
}

// Set to the file's size: the next read appends a byte there first, as a writer would while the
// pieces are read.
std::atomic<FileOffset> grow_at{-1};
ssize_t preadOfAGrowingFile(int fd, void* buffer, std::size_t count, FileOffset offset) {
  const FileOffset end = grow_at.exchange(-1);
  if (end >= 0 && !writeByteAt(fd, '+', end)) return -1;
  return positionedRead(fd, buffer, count, offset);
}

// A file ends only at a read that returns 0 bytes: one that still has bytes at its length (it grew
// while its pieces were read, or was longer from the start) would give the digest of a prefix.
TEST(HashPieces, AFileThatGoesOnPastItsLengthIsFileGrew) {
  const Bytes bytes = randomBytes(10 * KiB + 3, 3);
  const std::uint64_t size = bytes.size();
  const TempFile longer(bytes);
  for (const unsigned threads : {1u, 7u}) {
    for (const PositionedRead read_at : {PositionedRead{positionedRead}, PositionedRead{shortPread}}) {
      for (const std::uint64_t length : {size - 1, size - KiB, size / 2 + 1}) {
        SCOPED_TRACE(::testing::Message() << "a length of " << length << " for " << size << " bytes, " << threads
                                          << " threads" << (read_at == shortPread ? ", short reads" : ""));
        EXPECT_EQ(describe(hashPieces({FileInput{longer.fd(), length, read_at}, plainMode(), KiB, threads, nullptr})),
                  "FileGrew at " + std::to_string(length));
      }
    }
    SCOPED_TRACE(::testing::Message() << "a file that grows, " << threads << " threads");
    const TempFile growing(bytes, O_RDWR);
    grow_at = static_cast<FileOffset>(size);
    EXPECT_EQ(describe(hashPieces({FileInput{growing.fd(), size, preadOfAGrowingFile}, treeMode(Mode::kDeriveKey), KiB,
                                   threads, nullptr})),
              "FileGrew at " + std::to_string(size));
    EXPECT_EQ(grow_at.load(), -1) << "the file did not grow";
  }
}

// POSIX only: Windows has no descriptor of a folder, and a read of a file open for writing fails
// there with another error.
#if !defined(_WIN32)
TEST(HashPieces, AReadThatFailsGivesItsErrnoAndOffset) {
  const Bytes bytes = randomBytes(8 * KiB + 1, 4);
  const TempFile write_only(bytes, O_WRONLY);
  const int folder = open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0) << std::strerror(errno);
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"descriptor -1", {-1, EBADF}},
      {"a file open for writing only", {write_only.fd(), EBADF}},
      {"a folder", {folder, EISDIR}},
  };
  for (const auto& [what, fd_and_errno] : cases) {
    const auto [fd, error_number] = fd_and_errno;
    SCOPED_TRACE(what);
    EXPECT_EQ(describe(hashPieces({FileInput{fd, bytes.size()}, plainMode(), KiB, 1, nullptr})),
              "ReadFailure errno " + std::to_string(error_number) + " at 0");
    const SpreadOutcome outcome = hashPieces({FileInput{fd, bytes.size()}, plainMode(), KiB, 7, nullptr});
    const auto* failure = std::get_if<ReadFailure>(&outcome);
    ASSERT_NE(failure, nullptr) << describe(outcome);
    EXPECT_EQ(failure->error_number, error_number);
    // A piece's first read fails: at the start of that piece.
    EXPECT_EQ(failure->offset % KiB, 0u);
    EXPECT_LT(failure->offset, bytes.size());
  }
  close(folder);
}
#endif

// Jobs from several threads at once, all on the one crew of helpers: two threads hash right
// digests over and over (one from memory, one from a file, in different modes and pieces) while a
// third runs jobs that end early, stopped or failing a read. No job may take another's pieces,
// values or failure.
TEST(HashPieces, JobsAtTheSameTimeFromSeveralThreadsEachGetTheirOwnOutcome) {
  constexpr int kRounds = 12;
  const Bytes memory_bytes = randomBytes(96 * KiB + 5, 5);
  const Bytes file_bytes = randomBytes(80 * KiB - 1, 6);
  const TempFile file(file_bytes);
  const std::string memory_digest = reference(memory_bytes, Mode::kKeyed);
  const std::string file_digest = reference(file_bytes, Mode::kDeriveKey);
  const std::int32_t stop = 1;

  std::vector<std::string> memory_seen, file_seen, early_seen;
  std::thread memory_thread([&] {
    for (int round = 0; round < kRounds; ++round) {
      memory_seen.push_back(describe(hashPieces({MemoryInput{memory_bytes}, treeMode(Mode::kKeyed), 2 * KiB, 7, nullptr})));
    }
  });
  std::thread file_thread([&] {
    for (int round = 0; round < kRounds; ++round) {
      file_seen.push_back(describe(hashPieces({FileInput{file.fd(), file_bytes.size()}, treeMode(Mode::kDeriveKey), KiB, 7, nullptr})));
    }
  });
  std::thread early_thread([&] {
    for (int round = 0; round < kRounds; ++round) {
      early_seen.push_back(describe(hashPieces({MemoryInput{memory_bytes}, plainMode(), KiB, 7, &stop})));
      early_seen.push_back(describe(hashPieces({FileInput{-1, file_bytes.size()}, plainMode(), KiB, 7, nullptr})));
    }
  });
  memory_thread.join();
  file_thread.join();
  early_thread.join();

  EXPECT_EQ(memory_seen, std::vector<std::string>(kRounds, memory_digest));
  EXPECT_EQ(file_seen, std::vector<std::string>(kRounds, file_digest));
  ASSERT_EQ(early_seen.size(), 2u * kRounds);
  for (std::size_t i = 0; i < early_seen.size(); i += 2) {
    EXPECT_EQ(early_seen[i], "Stopped");
    EXPECT_TRUE(early_seen[i + 1].starts_with("ReadFailure errno " + std::to_string(EBADF) + " at "))
        << early_seen[i + 1];
  }
}

}  // namespace

// ---- Lists of whole files --------------------------------------------------------------------

namespace {

std::string describeFile(const blakekit::parallel::FileResult& result) {
  using blakekit::parallel::FileResultKind;
  if (result.kind == FileResultKind::kDigest) return toHex(result.digest);
  if (result.kind == FileResultKind::kFailed) return "errno " + std::to_string(result.error_number);
  return "left";
}

// A path from UTF-8 text, and back.
std::filesystem::path pathOfUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
std::string utf8OfPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A folder of its own under the temporary one, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
#if defined(_WIN32)
    static std::atomic<unsigned> made{0};
    path_ = std::filesystem::temp_directory_path() /
            ("blakekit-list-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++));
    std::error_code error;
    if (!std::filesystem::create_directory(path_, error)) ADD_FAILURE() << "create_directory: " << error.message();
#else
    std::string name = (std::filesystem::temp_directory_path() / "blakekit-list-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = name;
#endif
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // `name` is UTF-8; so is the path returned, as the list takes it.
  std::string write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path file = path_ / pathOfUtf8(name);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) ADD_FAILURE() << "write " << file << ": " << std::strerror(errno);
    return at(name);
  }
  std::string at(const std::string& name) const { return utf8OfPath(path_ / pathOfUtf8(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace

// Regular files up to the length are hashed whole, in every mode, each as the C implementation
// hashes it; what a list cannot take is left, and failures carry their errno, each in its place.
TEST(HashFileList, HashesRegularFilesAndLeavesOrFailsTheRest) {
  using blakekit::parallel::FileListJob;
  using blakekit::parallel::FileResult;
  const TempFolder folder;
  const Bytes bytes = randomBytes(200 * KiB + 3, 7);
  struct Case {
    std::string path;
    std::string expected_kind;  // "digest" (of the first `length` bytes), "left" or an errno
    std::size_t length;
  };
  std::vector<Case> cases;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, 64 * KiB - 1, 64 * KiB, 64 * KiB + 1, 200 * KiB + 3}) {
    std::string name = std::to_string(length);
    name += ".bin";
    cases.push_back({folder.write(name, std::span(bytes).first(length)), "digest", length});
  }
  cases.push_back({folder.at("missing"), "errno " + std::to_string(ENOENT), 0});
  cases.push_back({folder.at(""), "left", 0});  // the folder itself
  cases.push_back({"", "left", 0});
#if defined(_WIN32)
  // Names as Windows writes them: backslashes and a drive, and a name beyond ASCII (opened as
  // UTF-16). Devices and named pipes are left, never opened: the attributes of \\.\pipe\...
  // may look like a file's, and opening one connects to its server.
  cases.push_back({folder.write("\u00e9t\u00e9 \u65e5\u672c.bin", std::span(bytes).first(100)), "digest", 100});
  for (const char* device : {"NUL", "nul.txt", "COM1", "CONOUT$", "\\\\.\\pipe\\blakekit-none", "\\\\.\\NUL"}) {
    cases.push_back({device, "left", 0});
  }
  cases.push_back({folder.at("NUL"), "left", 0});
#else
  ASSERT_EQ(mkfifo(folder.at("fifo").c_str(), 0600), 0);
  cases.push_back({folder.at("fifo"), "left", 0});
#endif
  // Longer than the largest taken: left.
  const std::string big = folder.write("big", bytes);
  cases.push_back({big, "left", 0});

  std::vector<const char*> paths;
  for (const Case& c : cases) paths.push_back(c.path.c_str());
  for (const Mode mode : kModes) {
    for (const unsigned threads : {1u, 4u}) {
      for (const FileRead read : {FileRead{readSome}, FileRead{shortRead}}) {
      SCOPED_TRACE(::testing::Message() << nameOf(mode) << ", " << threads << " threads"
                                        << (read == shortRead ? ", short reads" : ""));
      std::vector<FileResult> results(paths.size());
      const FileListJob job{paths, treeMode(mode), 200 * KiB + 2, threads, nullptr, nullptr, read};
      // The 200 KiB + 3 file is one byte over: left, as the big one.
      ASSERT_TRUE(hashFileList(job, results));
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        std::string expected = cases[i].expected_kind;
        if (expected == "digest") {
          expected = cases[i].length > job.largest ? "left" : reference(std::span(bytes).first(cases[i].length), mode);
        }
        EXPECT_EQ(describeFile(results[i]), expected);
      }
      }
    }
  }
}

TEST(HashFileList, AStopWordOrFlagAlreadySetLeavesEveryFile) {
  const TempFolder folder;
  const Bytes bytes = randomBytes(KiB, 8);
  const std::string file = folder.write("one", bytes);
  const std::vector<const char*> paths(5, file.c_str());
  const std::atomic<bool> flag{true};
  for (const auto& [word, stop_flag] : {std::pair{&kStopValues[0], static_cast<const std::atomic<bool>*>(nullptr)},
                                        std::pair{static_cast<const std::int32_t*>(nullptr), &flag}}) {
    std::vector<blakekit::parallel::FileResult> results(paths.size());
    ASSERT_TRUE(hashFileList({paths, plainMode(), 1 << 20, 3, word, stop_flag}, results));
    for (const auto& result : results) EXPECT_EQ(describeFile(result), "left") << (word ? "the word" : "the flag");
  }
}

// The flag a read sets at its first call, and the reads made.
std::atomic<std::atomic<bool>*> list_flag_to_set{nullptr};
std::atomic<int> list_reads{0};
ssize_t readThatSetsTheFlag(int fd, void* buffer, std::size_t count) {
  ++list_reads;
  if (auto* flag = list_flag_to_set.exchange(nullptr)) flag->store(true);
  return readSome(fd, buffer, count);
}

// A file being read when the list is stopped (one that goes on and on, as a /proc or FUSE file may)
// is left where it is, as are the files after it.
TEST(HashFileList, AFlagSetWhileAFileIsReadLeavesItAndTheRest) {
  const TempFolder folder;
  const std::string file = folder.write("long", randomBytes(640 * KiB, 8));
  const std::vector<const char*> paths(5, file.c_str());
  std::vector<blakekit::parallel::FileResult> results(paths.size());
  std::atomic<bool> flag{false};
  list_flag_to_set = &flag;
  list_reads = 0;
  ASSERT_TRUE(hashFileList({paths, plainMode(), 1 << 20, 1, nullptr, &flag, readThatSetsTheFlag}, results));
  for (const auto& result : results) EXPECT_EQ(describeFile(result), "left");
  // Ten reads make the file: the first set the flag, and the next was never made.
  EXPECT_EQ(list_reads.load(), 1);
}

// Linux and POSIX only: /proc, FIFOs and pipes opened by path are theirs.
#if !defined(_WIN32)
// /proc files say they are 0 bytes long and come in short reads: a list reads each to the read that
// returns 0 bytes, as this does (files that stay the same from one read to the next; /proc/self is
// the process, whichever of its threads reads it).
TEST(HashFileList, ProcFilesOfSizeZeroAreHashedToTheirEnd) {
  std::vector<std::string> files;
  for (const char* path : {"/proc/self/cmdline", "/proc/self/auxv", "/proc/self/limits", "/proc/version", "/proc/kallsyms"}) {
    struct stat info;
    if (stat(path, &info) == 0 && access(path, R_OK) == 0) files.push_back(path);
  }
  if (files.empty()) GTEST_SKIP() << "no /proc files to read";
  std::vector<std::string> expected;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expected.push_back(reference({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, Mode::kPlain));
  }
  std::vector<const char*> paths;
  for (const std::string& path : files) paths.push_back(path.c_str());
  for (const unsigned threads : {1u, 3u}) {
    std::vector<blakekit::parallel::FileResult> results(paths.size());
    ASSERT_TRUE(hashFileList({paths, plainMode(), 2 << 20, threads, nullptr}, results));
    std::vector<std::string> seen;
    for (const auto& result : results) seen.push_back(describeFile(result));
    EXPECT_EQ(seen, expected) << threads << " threads";
  }
}

// The state of thread `tid` of this process, as /proc shows it ('S': asleep, waiting on something).
char threadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?' : line[end_of_name + 2];
}

// Opening a FIFO, even without blocking and for an instant, lets a writer waiting in its open go on
// (and a writer that then writes into the closed FIFO gets SIGPIPE); a pipe opened through
// /proc/self/fd gives its reader another's bytes. A list looks first, and opens neither.
TEST(HashFileList, AFifoWithAWriterWaitingAndAPipeAreLeftUnopened) {
  const TempFolder folder;
  const std::string fifo = folder.at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<pid_t> writer_tid{0};
  std::atomic<bool> writer_opened{false};
  std::thread writer([&] {
    writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
    // Returns once some reader has opened the FIFO.
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    writer_opened = true;
    if (fd >= 0) close(fd);
  });
  while (writer_tid == 0) std::this_thread::yield();
  while (threadState(writer_tid) != 'S' && !writer_opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(write(pipe_ends[1], "abc", 3), 3);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  const std::vector<const char*> paths = {fifo.c_str(), pipe_path.c_str(), fifo.c_str()};
  for (const unsigned threads : {1u, 3u}) {
    std::vector<blakekit::parallel::FileResult> results(paths.size());
    ASSERT_TRUE(hashFileList({paths, plainMode(), 1 << 20, threads, nullptr}, results));
    for (const auto& result : results) EXPECT_EQ(describeFile(result), "left") << threads << " threads";
  }
  // A reader that had come and gone would have let the writer's open return by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writer_opened) << "the FIFO was opened";
  char bytes[4];
  EXPECT_EQ(read(pipe_ends[0], bytes, sizeof bytes), 3) << "the pipe was read";

  // A reader of this test's own lets the writer go.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) close(reader);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}
#endif
