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
//              are copied a piece at a time by the kernel (spread.h): one that is transferred
//              or shrunk meanwhile fails the hash with code "InputChanged", never the process
//   fd, length an open file and how many of its bytes to hash from offset 0; the caller keeps
//              it open until the promise settles
//   key        null, or the 32 bytes of a keyed hash
//   context    null, or the context string of a derived key (not with a key)
//   threads    the most threads to use, a whole number from 1; more than kMaxThreads (256) is
//              taken as that many
//   pieceBytes the piece each thread takes at a time: a power of two from 1 KiB to 1 GiB, less
//              than the input's length (a shorter input is hashed whole, on one thread, by the
//              caller)
//   stopWord   null, or an Int32Array over a SharedArrayBuffer: a non-zero first element stops
//              the hash at its next piece, and the promise rejects with code "Stopped"
//   paths      an array of paths (strings, or Buffers of their bytes), each regular file of at most
//              `largest` bytes hashed whole by one thread (file_list.h). For path i, status[i] is
//              0 and digests[32 i, 32 i + 32) its digest; or the errno of its failed open, stat
//              or read; or -1: left to the caller (a larger file, a directory, a device, a pipe,
//              a path with a NUL byte, or one not begun when the stop word was set)
//
// The promise rejects with code "ReadFailed" (and the errno) when a read fails, "FileChanged"
// when the file ends before `length`, "InputChanged" when a view's memory went away, and
// "OutOfMemory" when the windows cannot be had.
//
// Each call is a Node-API async work: its execute, on a thread of libuv's pool, puts the work
// before the addon's helper threads (crew.h) and takes its share. An environment that goes away
// waits for it to finish.
#include <node_api.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame/call_frame.h"
#include "frame/memory.h"
#include "frame/result.h"
#include "parallel/arguments.h"
#include "parallel/file_list.h"
#include "parallel/spread.h"

namespace blakekit::parallel {
namespace {

// One hash in flight: the job, what it keeps alive, and how it ends.
struct HashWork {
  SpreadJob job;
  napi_ref input_ref = nullptr;
  napi_ref stop_ref = nullptr;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  SpreadOutcome outcome = Stopped{};
};

void executeWork(napi_env, void* data) {
  auto* work = static_cast<HashWork*>(data);
  work->outcome = hashPieces(work->job);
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

// Settles the promise (unless the environment is going away, when the calls fail and nothing is
// settled) and lets go of everything the work held.
void completeWork(napi_env env, napi_status, void* data) {
  auto* work = static_cast<HashWork*>(data);
  napi_value value = nullptr;
  bool resolved = false;
  if (const auto* digest = std::get_if<Digest>(&work->outcome)) {
    void* copy = nullptr;
    resolved = napi_create_buffer_copy(env, digest->size(), digest->data(), &copy, &value) == napi_ok;
  } else if (const auto* failure = std::get_if<ReadFailure>(&work->outcome)) {
    value = readFailureError(env, *failure);
  } else if (const auto* gone = std::get_if<InputGone>(&work->outcome)) {
    char text[160];
    std::snprintf(text, sizeof text, "the input's memory was taken away at byte %llu while it was being hashed",
                  static_cast<unsigned long long>(gone->offset));
    value = makeError(env, "InputChanged", text);
  } else if (std::holds_alternative<OutOfMemory>(work->outcome)) {
    value = makeError(env, "OutOfMemory", "no memory for the windows of the hash");
  } else {
    value = makeError(env, "Stopped", "the hash was stopped");
  }
  if (value != nullptr) {
    if (resolved) {
      napi_resolve_deferred(env, work->deferred, value);
    } else {
      napi_reject_deferred(env, work->deferred, value);
    }
  }
  if (work->input_ref != nullptr) napi_delete_reference(env, work->input_ref);
  if (work->stop_ref != nullptr) napi_delete_reference(env, work->stop_ref);
  napi_delete_async_work(env, work->work);
  deleteNative(work);
}

void releaseUnqueued(napi_env env, HashWork* work) {
  if (work->input_ref != nullptr) napi_delete_reference(env, work->input_ref);
  if (work->stop_ref != nullptr) napi_delete_reference(env, work->stop_ref);
  if (work->work != nullptr) napi_delete_async_work(env, work->work);
  deleteNative(work);
}

// The async work of `data` made and queued, with the promise its completion settles.
napi_status queueWithPromise(napi_env env, const char* name, napi_async_execute_callback execute,
                             napi_async_complete_callback complete, void* data,
                             napi_async_work* work, napi_deferred* deferred, napi_value* promise) {
  napi_value name_value = nullptr;
  napi_status status = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &name_value);
  if (status == napi_ok) status = napi_create_async_work(env, nullptr, name_value, execute, complete, data, work);
  if (status == napi_ok) status = napi_create_promise(env, deferred, promise);
  if (status == napi_ok) status = napi_queue_async_work(env, *work);
  return status;
}

// Queues the job: `input_holder` (the view, or null) and the stop word are held until it ends.
Result<napi_value> startWork(napi_env env, const SpreadJob& job, napi_value input_holder,
                             napi_value stop_holder) {
  if (inputLength(job.input) <= job.piece_bytes) {
    return invalidArg("the input must be longer than pieceBytes");
  }
  HashWork* work = newNative<HashWork>();
  if (work == nullptr) return addonError(ErrorStatus::GenericFailure, "Failed to allocate the hash");
  work->job = job;
  napi_value promise = nullptr;
  napi_status status = napi_ok;
  if (input_holder != nullptr) status = napi_create_reference(env, input_holder, 1, &work->input_ref);
  if (status == napi_ok && stop_holder != nullptr) status = napi_create_reference(env, stop_holder, 1, &work->stop_ref);
  if (status == napi_ok) {
    status = queueWithPromise(env, "blakekit:blake3-parallel", executeWork, completeWork, work, &work->work,
                              &work->deferred, &promise);
  }
  if (status != napi_ok) {
    // A promise made but never settled is dropped with its deferred: nothing else holds it.
    releaseUnqueued(env, work);
    return addonError(status, "Failed to start the hash");
  }
  return promise;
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

Result<napi_value> hashBytes(CallFrame<6>& frame) {
  auto view = readView(frame.env, frame.args[0], "the input");
  if (!view) return std::move(view).error();
  auto options = readJobOptions(frame.env, frame.args.data() + 1);
  if (!options) return std::move(options).error();
  const SpreadInput input = view->shared ? SpreadInput{MemoryInput{view->bytes}}
                                         : SpreadInput{GuardedMemoryInput{view->bytes}};
  const SpreadJob job{input, options->mode, options->piece_bytes, options->threads,
                      options->stop.word};
  // The view itself is held: it holds its buffer.
  return startWork(frame.env, job, frame.args[0], options->stop.holder);
}

Result<napi_value> hashFile(CallFrame<7>& frame) {
  auto fd = readWholeNumber(frame.env, frame.args[0], "fd", 0, 2147483647);
  if (!fd) return std::move(fd).error();
  auto length = readWholeNumber(frame.env, frame.args[1], "length", 0, kMaxSafeLength);
  if (!length) return std::move(length).error();
  auto options = readJobOptions(frame.env, frame.args.data() + 2);
  if (!options) return std::move(options).error();
  const SpreadJob job{FileInput{static_cast<int>(*fd), static_cast<std::uint64_t>(*length)},
                      options->mode, options->piece_bytes, options->threads, options->stop.word};
  return startWork(frame.env, job, nullptr, options->stop.holder);
}

// One list of files in flight: the paths copied out of JavaScript, their results, and the stop
// word held until it ends.
struct ListWork {
  Vector<Text> paths;
  Vector<const char*> path_pointers;
  Vector<FileResult> results;
  FileListJob job{};
  napi_ref stop_ref = nullptr;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
};

void executeList(napi_env, void* data) {
  auto* work = static_cast<ListWork*>(data);
  hashFileList(work->job, work->results);
}

// { digests, status } for the results (null if the environment cannot make them).
napi_value listOutcome(napi_env env, const ListWork& work) {
  const std::size_t count = work.results.size();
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
    const FileResult& result = work.results[i];
    status_out[i] = result.kind == FileResultKind::kDigest   ? 0
                    : result.kind == FileResultKind::kFailed ? result.error_number
                                                             : -1;
    if (result.kind == FileResultKind::kDigest) std::memcpy(digest_out + 32 * i, result.digest.data(), 32);
    else std::memset(digest_out + 32 * i, 0, 32);
  }
  return outcome;
}

void releaseList(napi_env env, ListWork* work) {
  if (work->stop_ref != nullptr) napi_delete_reference(env, work->stop_ref);
  if (work->work != nullptr) napi_delete_async_work(env, work->work);
  deleteNative(work);
}

void completeList(napi_env env, napi_status, void* data) {
  auto* work = static_cast<ListWork*>(data);
  napi_value outcome = listOutcome(env, *work);
  if (outcome != nullptr) {
    napi_resolve_deferred(env, work->deferred, outcome);
  } else {
    napi_value error = makeError(env, "OutOfMemory", "no memory for the results of the file list");
    if (error != nullptr) napi_reject_deferred(env, work->deferred, error);
  }
  releaseList(env, work);
}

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

Result<napi_value> hashFileListCall(CallFrame<6>& frame) {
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

  ListWork* work = newNative<ListWork>();
  if (work == nullptr) return addonError(ErrorStatus::GenericFailure, "Failed to allocate the file list");
  work->paths.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    status = napi_get_element(env, frame.args[0], i, &element);
    auto path = status == napi_ok ? readPath(env, element) : Result<Text>(addonError(status, "Failed to read the paths"));
    if (!path) {
      releaseList(env, work);
      return std::move(path).error();
    }
    work->paths.push_back(std::move(path.value()));
  }
  // An empty path (or one that held a NUL byte) is left to the caller.
  work->path_pointers.reserve(count);
  for (const Text& path : work->paths) work->path_pointers.push_back(path.c_str());
  work->results.resize(count);
  work->job = FileListJob{{work->path_pointers.data(), work->path_pointers.size()}, *mode,
                          static_cast<std::uint64_t>(*largest), *threads,
                          stop->word};

  napi_value promise = nullptr;
  status = napi_ok;
  if (stop->holder != nullptr) status = napi_create_reference(env, stop->holder, 1, &work->stop_ref);
  if (status == napi_ok) {
    status = queueWithPromise(env, "blakekit:blake3-file-list", executeList, completeList, work, &work->work,
                              &work->deferred, &promise);
  }
  if (status != napi_ok) {
    releaseList(env, work);
    return addonError(status, "Failed to start the file list");
  }
  return promise;
}

napi_value initModule(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {"hashBytes", nullptr, functionCallback<6, hashBytes>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"hashFile", nullptr, functionCallback<7, hashFile>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"hashFileList", nullptr, functionCallback<6, hashFileListCall>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, std::size(functions), functions) != napi_ok) return nullptr;
  return exports;
}

}  // namespace
}  // namespace blakekit::parallel

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return blakekit::parallel::initModule(env, exports);
}
