// The internal addon of blakekit/files: one large BLAKE3 input hashed on several threads at once
// (spread.h). It is not the package's main module, whose exports stay as they are; the files
// entry loads it, and hashes on one thread where a build has none.
//
//   hashBytes(view, key, context, threads, pieceBytes, stopWord)       -> Promise<Buffer>
//   hashFile(fd, length, key, context, threads, pieceBytes, stopWord)  -> Promise<Buffer>
//   hashFileList(paths, key, context, threads, largest, stopWord)
//     -> Promise<{ digests: Buffer, status: Int32Array }>
//
//   view       a Buffer, typed array or DataView, held until the promise settles; its bytes must
//              not change meanwhile. A SharedArrayBuffer's are read in place. An ArrayBuffer's
//              are copied a piece at a time by the kernel (spread.h), so that memory taken away
//              meanwhile is an error rather than the end of the process; and at the end, on the
//              JS thread, the view must still show the memory it showed when called (its
//              ArrayBuffer not detached, its data and length as they were): one transferred or
//              shrunk meanwhile fails the hash with code "InputChanged", whatever was read
//   fd, length an open regular file, its length (as fstat gave it) and so how many bytes to hash
//              from offset 0; the caller keeps it open until the promise settles. A read at
//              `length` must then return 0 bytes: a file that grew (or a length short of the
//              file's) fails with code "FileChanged", as does one that ends before `length`, and
//              the caller reads it to its end another way
//   key        null, or the 32 bytes of a keyed hash
//   context    null, or the context string of a derived key (not with a key)
//   threads    the most threads to use, a whole number from 1; more than kMaxThreads (256) is
//              taken as that many (a pool of workers may be larger than the crew ever grows)
//   pieceBytes the piece each thread takes at a time: a power of two from 1 KiB to 1 GiB, less
//              than the input's length (a shorter input is hashed whole, on one thread, by the
//              caller)
//   stopWord   null, or an Int32Array over a SharedArrayBuffer: a non-zero first element stops
//              the hash at its next piece, and the promise rejects with code "Stopped"
//   paths      an array of paths (strings, or Buffers of their bytes), each regular file of at most
//              `largest` bytes hashed whole by one thread (file_list.h). For path i, status[i] is
//              0 and digests[32 i, 32 i + 32) its digest; or the errno of its failed open, stat
//              or read; or -1: left to the caller (a larger file, a directory, a device, a pipe,
//              a path with a NUL byte, or one not hashed yet when the stop word was set)
//
// The promise rejects with code "ReadFailed" (and the errno) when a read fails, "FileChanged"
// when the file ends before `length` or goes on after it, "InputChanged" when a view's memory
// went away or changed, and "OutOfMemory" when the windows cannot be had.
//
// Each call runs on a job thread of the addon's own (calls.h), which takes its share of the work
// and puts the rest before the helper threads (crew.h); its promise is settled on the JS thread.
// An environment that goes away (worker.terminate, process.exit) does not wait for its calls: it
// stops them at their next piece or file, and they settle nothing.
#include <node_api.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame/call_frame.h"
#include "frame/memory.h"
#include "frame/module_pin.h"
#include "frame/result.h"
#include "parallel/arguments.h"
#include "parallel/calls.h"
#include "parallel/file_list.h"
#include "parallel/spread.h"

namespace blakekit::parallel {
namespace {

// As the frame's functionCallback, with the environment's calls (each function's data) passed on.
template <std::size_t N, Result<napi_value> (*Body)(CallFrame<N>&, EnvCalls&)>
napi_value callCallback(napi_env env, napi_callback_info info) {
  CallFrame<N> frame;
  frame.env = env;
  std::size_t count = N;
  void* calls = nullptr;
  const napi_status status = napi_get_cb_info(env, info, &count, frame.args.data(), &frame.receiver, &calls);
  if (status != napi_ok) return finishCall(env, addonError(status, "Failed to initialize napi function call."));
  return finishCall(env, Body(frame, *static_cast<EnvCalls*>(calls)));
}

napi_value readFailureError(napi_env env, const ReadFailure& failure) {
  char text[160];
  if (failure.error_number == 0) {
    std::snprintf(text, sizeof text, "the file ended at byte %llu, before the length it had when the hash began",
                  static_cast<unsigned long long>(failure.offset));
    return makeError(env, "FileChanged", text);
  }
  std::snprintf(text, sizeof text, "reading the file at byte %llu failed (errno %d)",
                static_cast<unsigned long long>(failure.offset), failure.error_number);
  napi_value error = makeError(env, "ReadFailed", text);
  napi_value errno_value = nullptr;
  if (error != nullptr && napi_create_int32(env, failure.error_number, &errno_value) == napi_ok) {
    napi_set_named_property(env, error, "errno", errno_value);
  }
  return error;
}

napi_value inputChangedError(napi_env env) {
  return makeError(env, "InputChanged",
                   "the input was transferred away, shrunk or detached while it was being hashed");
}

// The error of an outcome that is no digest.
napi_value failureError(napi_env env, const SpreadOutcome& outcome) {
  char text[160];
  if (const auto* failure = std::get_if<ReadFailure>(&outcome)) return readFailureError(env, *failure);
  if (const auto* grew = std::get_if<FileGrew>(&outcome)) {
    std::snprintf(text, sizeof text, "the file grew past the %llu bytes it had when the hash began",
                  static_cast<unsigned long long>(grew->length));
    return makeError(env, "FileChanged", text);
  }
  if (const auto* gone = std::get_if<InputGone>(&outcome)) {
    std::snprintf(text, sizeof text, "the input's memory was taken away at byte %llu while it was being hashed",
                  static_cast<unsigned long long>(gone->offset));
    return makeError(env, "InputChanged", text);
  }
  if (std::holds_alternative<OutOfMemory>(outcome)) return makeError(env, "OutOfMemory", "no memory for the windows of the hash");
  return makeError(env, "Stopped", "the hash was stopped");
}

// One input hashed in pieces: bytes of a view (held as the call's first value, with the stop
// word as its second) or of a file.
class PiecesCall final : public Call {
 public:
  explicit PiecesCall(const SpreadJob& job) noexcept : job_(job) { job_.stop_flag = stopFlag(); }

 private:
  void work() noexcept override { outcome_ = hashPieces(job_); }

  napi_value outcome(napi_env env, bool& resolved) override {
    const auto* digest = std::get_if<Digest>(&outcome_);
    if (digest == nullptr) return failureError(env, outcome_);
    // A view's bytes that went away meanwhile (transferred, shrunk) may have been read from memory
    // reused since: such a digest is of no bytes the caller had.
    if (const auto bytes = viewBytes(); bytes.data() != nullptr) {
      auto unchanged = viewStillShows(env, held(env, 0), bytes);
      if (!unchanged || !*unchanged) {
        if (!unchanged) discardAddonError(env, std::move(unchanged).error());
        return inputChangedError(env);
      }
    }
    napi_value value = nullptr;
    void* copy = nullptr;
    if (napi_create_buffer_copy(env, digest->size(), digest->data(), &copy, &value) != napi_ok) return nullptr;
    resolved = true;
    return value;
  }

  // The bytes of the view hashed, as they were when called (none for a file).
  std::span<const std::uint8_t> viewBytes() const noexcept {
    if (const auto* memory = std::get_if<MemoryInput>(&job_.input)) return memory->bytes;
    if (const auto* guarded = std::get_if<GuardedMemoryInput>(&job_.input)) return guarded->bytes;
    return {};
  }

  SpreadJob job_;
  SpreadOutcome outcome_ = Stopped{};
};

// Starts the job: `input_holder` (the view, or null) and the stop word (null: none) are held
// until it ends.
Result<napi_value> startPieces(napi_env env, EnvCalls& calls, const SpreadJob& job, napi_value input_holder,
                               napi_value stop_holder) {
  if (inputLength(job.input) <= job.piece_bytes) {
    return invalidArg("the input must be longer than pieceBytes");
  }
  auto* call = newNative<PiecesCall>(job);
  if (call == nullptr) return addonError(ErrorStatus::GenericFailure, "Failed to allocate the hash");
  Status held = done();
  // The view is held first: the outcome reads it as the first value.
  if (input_holder != nullptr) held = call->hold(env, input_holder);
  if (held && stop_holder != nullptr) held = call->hold(env, stop_holder);
  if (!held) {
    dropCall(env, call);
    return std::move(held).error();
  }
  return startCall(env, calls, call);
}

// The arguments after the input: key, context, threads, pieceBytes, stopWord.
struct JobOptions {
  TreeMode mode;
  unsigned threads;
  std::size_t piece_bytes;
  StopWord stop;
};

Result<JobOptions> readJobOptions(napi_env env, const napi_value* args) {
  auto mode = readMode(env, args[0], args[1]);
  if (!mode) return std::move(mode).error();
  auto threads = readThreads(env, args[2]);
  if (!threads) return std::move(threads).error();
  auto piece_bytes = readPieceBytes(env, args[3]);
  if (!piece_bytes) return std::move(piece_bytes).error();
  auto stop = readStopWord(env, args[4]);
  if (!stop) return std::move(stop).error();
  return JobOptions{*mode, *threads, *piece_bytes, *stop};
}

Result<napi_value> hashBytes(CallFrame<6>& frame, EnvCalls& calls) {
  auto view = readView(frame.env, frame.args[0], "the input");
  if (!view) return std::move(view).error();
  auto options = readJobOptions(frame.env, frame.args.data() + 1);
  if (!options) return std::move(options).error();
  const SpreadInput input = view->shared ? SpreadInput{MemoryInput{view->bytes}}
                                         : SpreadInput{GuardedMemoryInput{view->bytes}};
  const SpreadJob job{input, options->mode, options->piece_bytes, options->threads,
                      options->stop.word};
  // The view itself is held: it holds its buffer, and shows at the end whether it still does.
  return startPieces(frame.env, calls, job, frame.args[0], options->stop.holder);
}

Result<napi_value> hashFile(CallFrame<7>& frame, EnvCalls& calls) {
  auto fd = readWholeNumber(frame.env, frame.args[0], "fd", 0, 2147483647);
  if (!fd) return std::move(fd).error();
  auto length = readWholeNumber(frame.env, frame.args[1], "length", 0, kMaxSafeLength);
  if (!length) return std::move(length).error();
  auto options = readJobOptions(frame.env, frame.args.data() + 2);
  if (!options) return std::move(options).error();
  const SpreadJob job{FileInput{static_cast<int>(*fd), static_cast<std::uint64_t>(*length)},
                      options->mode, options->piece_bytes, options->threads, options->stop.word};
  return startPieces(frame.env, calls, job, nullptr, options->stop.holder);
}

// One list of files in flight: the paths copied out of JavaScript and their results (the stop
// word is the call's held value).
class ListCall final : public Call {
 public:
  Vector<Text> paths;
  Vector<const char*> path_pointers;
  Vector<FileResult> results;
  FileListJob job{};

 private:
  void work() noexcept override { hashFileList(job, results); }

  napi_value outcome(napi_env env, bool& resolved) override {
    napi_value value = listOutcome(env);
    if (value == nullptr) return makeError(env, "OutOfMemory", "no memory for the results of the file list");
    resolved = true;
    return value;
  }

  // { digests, status } for the results (null if the environment cannot make them).
  napi_value listOutcome(napi_env env) const {
    const std::size_t count = results.size();
    void* digest_bytes = nullptr;
    void* status_bytes = nullptr;
    napi_value digests = nullptr;
    napi_value status_buffer = nullptr;
    napi_value status = nullptr;
    napi_value outcome = nullptr;
    if (napi_create_buffer(env, count * 32, &digest_bytes, &digests) != napi_ok ||
        napi_create_arraybuffer(env, count * 4, &status_bytes, &status_buffer) != napi_ok ||
        napi_create_typedarray(env, napi_int32_array, count, status_buffer, 0, &status) != napi_ok ||
        napi_create_object(env, &outcome) != napi_ok ||
        napi_set_named_property(env, outcome, "digests", digests) != napi_ok ||
        napi_set_named_property(env, outcome, "status", status) != napi_ok) {
      return nullptr;
    }
    auto* digest_out = static_cast<std::uint8_t*>(digest_bytes);
    auto* status_out = static_cast<std::int32_t*>(status_bytes);
    for (std::size_t i = 0; i < count; ++i) {
      const FileResult& result = results[i];
      status_out[i] = result.kind == FileResultKind::kDigest   ? 0
                      : result.kind == FileResultKind::kFailed ? result.error_number
                                                               : -1;
      if (result.kind == FileResultKind::kDigest) std::memcpy(digest_out + 32 * i, result.digest.data(), 32);
      else std::memset(digest_out + 32 * i, 0, 32);
    }
    return outcome;
  }
};

// A path as the system takes it, NUL-terminated; empty when it holds a NUL byte (left to the
// caller, which refuses it in its own words).
Result<Text> readPath(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return addonError(status, "Failed to read the type of a path");
  Text path;
  if (type == napi_string) {
    std::size_t length = 0;
    status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    if (status != napi_ok) return addonError(status, "Failed to read a path");
    path.assign(length + 1, '\0');
    status = napi_get_value_string_utf8(env, value, path.data(), path.size(), &length);
    if (status != napi_ok) return addonError(status, "Failed to read a path");
    path.resize(length);
  } else {
    auto view = readView(env, value, "a path");
    if (!view) return invalidArg("each path must be a string or a Buffer");
    path.assign(reinterpret_cast<const char*>(view->bytes.data()), view->bytes.size());
  }
  if (path.find('\0') != Text::npos) path.clear();
  return path;
}

Result<napi_value> hashFileListCall(CallFrame<6>& frame, EnvCalls& calls) {
  napi_env env = frame.env;
  bool is_array = false;
  if (napi_is_array(env, frame.args[0], &is_array) != napi_ok || !is_array) {
    return invalidArg("paths must be an array of paths");
  }
  std::uint32_t count = 0;
  napi_status status = napi_get_array_length(env, frame.args[0], &count);
  if (status != napi_ok) return addonError(status, "Failed to read the paths");
  auto mode = readMode(env, frame.args[1], frame.args[2]);
  if (!mode) return std::move(mode).error();
  auto threads = readThreads(env, frame.args[3]);
  if (!threads) return std::move(threads).error();
  auto largest = readWholeNumber(env, frame.args[4], "largest", 0, kMaxSafeLength);
  if (!largest) return std::move(largest).error();
  auto stop = readStopWord(env, frame.args[5]);
  if (!stop) return std::move(stop).error();

  auto* call = newNative<ListCall>();
  if (call == nullptr) return addonError(ErrorStatus::GenericFailure, "Failed to allocate the file list");
  call->paths.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    status = napi_get_element(env, frame.args[0], i, &element);
    auto path = status == napi_ok ? readPath(env, element) : Result<Text>(addonError(status, "Failed to read the paths"));
    if (!path) {
      dropCall(env, call);
      return std::move(path).error();
    }
    call->paths.push_back(std::move(path.value()));
  }
  // An empty path (or one that held a NUL byte) is left to the caller.
  call->path_pointers.reserve(count);
  for (const Text& path : call->paths) call->path_pointers.push_back(path.c_str());
  call->results.resize(count);
  call->job = FileListJob{{call->path_pointers.data(), call->path_pointers.size()}, *mode,
                          static_cast<std::uint64_t>(*largest), *threads, stop->word, call->stopFlag()};
  if (stop->holder != nullptr) {
    Status held = call->hold(env, stop->holder);
    if (!held) {
      dropCall(env, call);
      return std::move(held).error();
    }
  }
  return startCall(env, calls, call);
}

napi_value initModule(napi_env env, napi_value exports) {
  // Its threads sleep in its code until the process ends: the library must stay loaded.
  pinThisModule();
  EnvCalls* calls = prepareCalls(env);
  if (calls == nullptr) return nullptr;
  const napi_property_descriptor functions[] = {
      {"hashBytes", nullptr, callCallback<6, hashBytes>, nullptr, nullptr, nullptr, napi_enumerable, calls},
      {"hashFile", nullptr, callCallback<7, hashFile>, nullptr, nullptr, nullptr, napi_enumerable, calls},
      {"hashFileList", nullptr, callCallback<6, hashFileListCall>, nullptr, nullptr, nullptr, napi_enumerable, calls},
  };
  if (napi_define_properties(env, exports, std::size(functions), functions) != napi_ok) return nullptr;
  return exports;
}

}  // namespace
}  // namespace blakekit::parallel

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return blakekit::parallel::initModule(env, exports);
}
