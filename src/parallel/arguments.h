// Reading the arguments of the parallel addon's functions (addon.cc), each checked with a clear
// message, and the errors its promises reject with.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/result.h"
#include "parallel/crew.h"
#include "parallel/tree.h"

namespace blakekit::parallel {

// Lengths as JavaScript numbers are exact up to 2^53.
inline constexpr double kMaxSafeLength = 9007199254740992.0;

AddonError invalidArg(std::string_view reason);
Result<bool> isNullish(napi_env env, napi_value value);

// The bytes of a Buffer, typed array or DataView, and whether they are a SharedArrayBuffer's.
struct ViewBytes {
  std::span<const std::uint8_t> bytes;
  bool shared;
  // The ArrayBuffer or SharedArrayBuffer under them.
  napi_value buffer;
};
Result<ViewBytes> readView(napi_env env, napi_value value, std::string_view what);

// Whether `view` (read by readView when a call began, as `bytes`) still shows the same memory:
// its ArrayBuffer not detached (transferred), its bytes where and as many as they were (not
// shrunk). What cannot be told this way is a write into them, or a buffer shrunk and grown back
// (which zeroes what came back): changes of the bytes themselves, which the caller must not make.
Result<bool> viewStillShows(napi_env env, napi_value view, std::span<const std::uint8_t> bytes);

// The mode of a hash: plain, keyed (`key`: 32 bytes) or deriving a key (`context`: a string);
// null or undefined for the one not given.
Result<TreeMode> readMode(napi_env env, napi_value key, napi_value context);

// A whole number from `least` to `most`.
Result<double> readWholeNumber(napi_env env, napi_value value, std::string_view what, double least,
                               double most);

// How many threads a task may use: any whole number from 1 (a pool may be larger than the crew
// ever grows), taken as at most kMaxThreads.
Result<unsigned> readThreads(napi_env env, napi_value value);

// A power of two from 1 KiB to 1 GiB.
Result<std::size_t> readPieceBytes(napi_env env, napi_value value);

// The stop word and the typed array that holds it (both null when none is given).
struct StopWord {
  const std::int32_t* word;
  napi_value holder;
};
Result<StopWord> readStopWord(napi_env env, napi_value value);

// A new Error with `code` and `message` (null if the environment cannot make one).
napi_value makeError(napi_env env, const char* code, std::string_view message);

}  // namespace blakekit::parallel
