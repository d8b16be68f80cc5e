// The internal addon of blakekit/files: one large BLAKE3 input hashed on several threads at once
// (spread.h). It is not the package's main module, whose exports stay as they are; the files
// entry loads it, and hashes on one thread where a build has none.
//
//   hashBytes(view, key, context, threads, pieceBytes, stopWord)       -> Promise<Buffer>
//   hashFile(fd, length, key, context, threads, pieceBytes, stopWord)  -> Promise<Buffer>
//
//   view       a Buffer, typed array or DataView, held until the promise settles; its bytes must
//              not change meanwhile. A SharedArrayBuffer's are read in place. An ArrayBuffer's
//              are copied a piece at a time by the kernel (spread.h): one that is transferred
//              or shrunk meanwhile fails the hash with code "InputChanged", never the process
//   fd, length an open file and how many of its bytes to hash from offset 0; the caller keeps
//              it open until the promise settles
//   key        null, or the 32 bytes of a keyed hash
//   context    null, or the context string of a derived key (not with a key)
//   threads    the most threads to use, 1 to 256
//   pieceBytes the piece each thread takes at a time: a power of two from 1 KiB to 1 GiB, less
//              than the input's length (a shorter input is hashed whole, on one thread, by the
//              caller)
//   stopWord   null, or an Int32Array over a SharedArrayBuffer: a non-zero first element stops
//              the hash at its next piece, and the promise rejects with code "Stopped"
//
// The promise rejects with code "ReadFailed" (and the errno) when a read fails, "FileChanged"
// when the file ends before `length`, "InputChanged" when a view's memory went away, and
// "OutOfMemory" when the windows cannot be had.
//
// The work is a Node-API async work: its execute, on a thread of libuv's pool, starts the other
// threads and takes pieces itself. An environment that goes away waits for it to finish.
#include <node_api.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

#include "frame/call_frame.h"
#include "frame/memory.h"
#include "frame/result.h"
#include "parallel/spread.h"

namespace blakekit::parallel {
namespace {

constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;
constexpr unsigned kMaxThreads = 256;
// Lengths as JavaScript numbers are exact up to 2^53.
constexpr double kMaxSafeLength = 9007199254740992.0;

AddonError invalidArg(std::string_view reason) { return addonError(ErrorStatus::InvalidArg, reason); }

Result<napi_valuetype> typeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return addonError(status, "Failed to read the type of an argument");
  return type;
}

Result<bool> isNullish(napi_env env, napi_value value) {
  auto type = typeOf(env, value);
  if (!type) return std::move(type).error();
  return *type == napi_null || *type == napi_undefined;
}

// The bytes of a Buffer, typed array or DataView, and whether they are a SharedArrayBuffer's.
struct ViewBytes {
  std::span<const std::uint8_t> bytes;
  bool shared;
};

Result<ViewBytes> readView(napi_env env, napi_value value, std::string_view what) {
  bool is_typed_array = false;
  bool is_data_view = false;
  if (napi_is_typedarray(env, value, &is_typed_array) != napi_ok ||
      napi_is_dataview(env, value, &is_data_view) != napi_ok) {
    return addonError(ErrorStatus::GenericFailure, "Failed to read the type of an argument");
  }
  void* data = nullptr;
  std::size_t bytes = 0;
  napi_value buffer = nullptr;
  std::size_t offset = 0;
  napi_status status = napi_ok;
  if (is_typed_array) {
    napi_typedarray_type type;
    std::size_t length = 0;
    status = napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset);
    static constexpr std::size_t kElementBytes[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
    const auto index = static_cast<std::size_t>(type);
    if (status == napi_ok && index >= std::size(kElementBytes)) {
      return invalidArg(joinText(what, " is a typed array of an unknown element type"));
    }
    if (status == napi_ok) bytes = length * kElementBytes[index];
  } else if (is_data_view) {
    status = napi_get_dataview_info(env, value, &bytes, &data, &buffer, &offset);
  } else {
    return invalidArg(joinText(what, " must be a Buffer, a typed array or a DataView"));
  }
  if (status != napi_ok) return addonError(status, joinText("Failed to read the bytes of ", what));
  // A SharedArrayBuffer is not an ArrayBuffer to Node-API.
  bool is_plain = true;
  status = napi_is_arraybuffer(env, buffer, &is_plain);
  if (status != napi_ok) return addonError(status, joinText("Failed to read the bytes of ", what));
  return ViewBytes{{static_cast<const std::uint8_t*>(data), bytes}, !is_plain};
}

Result<TreeMode> readMode(napi_env env, napi_value key, napi_value context) {
  auto no_key = isNullish(env, key);
  if (!no_key) return std::move(no_key).error();
  auto no_context = isNullish(env, context);
  if (!no_context) return std::move(no_context).error();
  if (!*no_key && !*no_context) return invalidArg("a hash is keyed or derives a key, not both");
  if (!*no_key) {
    auto view = readView(env, key, "the key");
    if (!view) return std::move(view).error();
    if (view->bytes.size() != 32) return invalidArg("the key must be 32 bytes");
    return keyedMode(view->bytes.first<32>());
  }
  if (!*no_context) {
    std::size_t length = 0;
    napi_status status = napi_get_value_string_utf8(env, context, nullptr, 0, &length);
    if (status == napi_string_expected) return invalidArg("the context must be a string");
    if (status != napi_ok) return addonError(status, "Failed to read the context");
    Text text(length + 1, '\0');
    status = napi_get_value_string_utf8(env, context, text.data(), text.size(), &length);
    if (status != napi_ok) return addonError(status, "Failed to read the context");
    return deriveKeyMode({reinterpret_cast<const std::uint8_t*>(text.data()), length});
  }
  return plainMode();
}

// A whole number from `least` to `most`.
Result<double> readWholeNumber(napi_env env, napi_value value, std::string_view what, double least,
                               double most) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status == napi_number_expected) return invalidArg(joinText(what, " must be a number"));
  if (status != napi_ok) return addonError(status, joinText("Failed to read ", what));
  if (!(number >= least && number <= most) || std::trunc(number) != number) {
    char range[96];
    std::snprintf(range, sizeof range, " must be a whole number from %.0f to %.0f", least, most);
    return invalidArg(joinText(what, range));
  }
  return number;
}

Result<std::size_t> readPieceBytes(napi_env env, napi_value value) {
  auto number = readWholeNumber(env, value, "pieceBytes", 1024, static_cast<double>(kMaxPieceBytes));
  if (!number) return std::move(number).error();
  const auto bytes = static_cast<std::size_t>(*number);
  if ((bytes & (bytes - 1)) != 0) return invalidArg("pieceBytes must be a power of two");
  return bytes;
}

// The stop word and the typed array that holds it (null when none is given).
struct StopWord {
  const std::int32_t* word;
  napi_value holder;
};

Result<StopWord> readStopWord(napi_env env, napi_value value) {
  auto none = isNullish(env, value);
  if (!none) return std::move(none).error();
  if (*none) return StopWord{nullptr, nullptr};
  constexpr std::string_view kWhat = "stopWord must be an Int32Array over a SharedArrayBuffer";
  bool is_typed_array = false;
  napi_status status = napi_is_typedarray(env, value, &is_typed_array);
  if (status != napi_ok) return addonError(status, "Failed to read the type of stopWord");
  if (!is_typed_array) return invalidArg(kWhat);
  napi_typedarray_type type;
  std::size_t length = 0;
  void* data = nullptr;
  napi_value buffer = nullptr;
  status = napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, nullptr);
  if (status != napi_ok) return addonError(status, "Failed to read stopWord");
  // Only shared memory stays where it is for the threads to read: a plain ArrayBuffer can be
  // transferred away. A SharedArrayBuffer is not an ArrayBuffer to Node-API.
  bool is_plain = true;
  status = napi_is_arraybuffer(env, buffer, &is_plain);
  if (status != napi_ok) return addonError(status, "Failed to read stopWord");
  if (type != napi_int32_array || length == 0 || is_plain) return invalidArg(kWhat);
  return StopWord{static_cast<const std::int32_t*>(data), value};
}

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

napi_value makeError(napi_env env, const char* code, std::string_view message) {
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value);
  napi_create_string_utf8(env, message.data(), message.size(), &message_value);
  napi_create_error(env, code_value, message_value, &error);
  return error;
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
  napi_value name = nullptr;
  napi_status status = napi_ok;
  if (input_holder != nullptr) status = napi_create_reference(env, input_holder, 1, &work->input_ref);
  if (status == napi_ok && stop_holder != nullptr) status = napi_create_reference(env, stop_holder, 1, &work->stop_ref);
  if (status == napi_ok) status = napi_create_string_utf8(env, "blakekit:blake3-parallel", NAPI_AUTO_LENGTH, &name);
  if (status == napi_ok) status = napi_create_async_work(env, nullptr, name, executeWork, completeWork, work, &work->work);
  if (status == napi_ok) status = napi_create_promise(env, &work->deferred, &promise);
  if (status == napi_ok) status = napi_queue_async_work(env, work->work);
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
  auto threads = readWholeNumber(env, args[2], "threads", 1, kMaxThreads);
  if (!threads) return std::move(threads).error();
  auto piece_bytes = readPieceBytes(env, args[3]);
  if (!piece_bytes) return std::move(piece_bytes).error();
  auto stop = readStopWord(env, args[4]);
  if (!stop) return std::move(stop).error();
  return JobOptions{*mode, static_cast<unsigned>(*threads), *piece_bytes, *stop};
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

napi_value initModule(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {"hashBytes", nullptr, functionCallback<6, hashBytes>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"hashFile", nullptr, functionCallback<7, hashFile>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, 2, functions) != napi_ok) return nullptr;
  return exports;
}

}  // namespace
}  // namespace blakekit::parallel

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return blakekit::parallel::initModule(env, exports);
}
