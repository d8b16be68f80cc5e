/*
 * Turns the JavaScript values passed to the addon into native bytes, numbers, a hash mode and a
 * stop word, checking them on the way. Failures travel back as the error side of a Result, and
 * nothing here throws into JavaScript, so a caller tests the Result before dereferencing it. A bad
 * argument becomes an InvalidArg error, while a failed Node-API call is reported as a failure to
 * read. readView is the base for byte inputs: readMode takes the key through it, and
 * viewStillShows runs it again to compare the memory with an earlier reading.
 */
#include "parallel/arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "frame/memory.h"

namespace blakekit::parallel {
namespace {

constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;

Result<napi_valuetype> typeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return addonError(status, "Failed to read the type of an argument");
  return type;
}

}  // namespace


AddonError invalidArg(std::string_view reason) { return addonError(ErrorStatus::InvalidArg, reason); }

Result<bool> isNullish(napi_env env, napi_value value) {
  auto type = typeOf(env, value);
  if (!type) return std::move(type).error();
  return *type == napi_null || *type == napi_undefined;
}


// Copies nothing: the span points straight into the JavaScript buffer, so it holds only while that
// memory stays attached and alive. `what` opens the error messages, as in "the key must be a
// Buffer, a typed array or a DataView".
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
    // Indexed by the value of napi_typedarray_type, so the order must follow that enum. An element
    // type past the end of the table is refused below, as its size is not known.
    static constexpr std::size_t kElementBytes[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
    const auto index = static_cast<std::size_t>(type);
    if (status == napi_ok && index >= std::size(kElementBytes)) {
      return invalidArg(joinText(what, " is a typed array of an unknown element type"));
    }
    // Node-API gives a typed array's length in elements: a Uint16Array of 5 has index 4, so 5 * 2
    // = 10 bytes. A DataView's length is in bytes already.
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
  return ViewBytes{{static_cast<const std::uint8_t*>(data), bytes}, !is_plain, buffer};
}

Result<bool> viewStillShows(napi_env env, napi_value view, std::span<const std::uint8_t> bytes) {
  auto now = readView(env, view, "the input");
  if (!now) return std::move(now).error();
  bool detached = false;
  // Only an ArrayBuffer can be detached; shared memory cannot, so it goes straight to the
  // comparison.
  if (!now->shared) {
    const napi_status status = napi_is_detached_arraybuffer(env, now->buffer, &detached);
    if (status != napi_ok) return addonError(status, "Failed to read the bytes of the input");
  }
  // Detachment is tested apart from the pointer and size, which alone might not tell a detached
  // view from one that was empty at the start.
  return !detached && now->bytes.data() == bytes.data() && now->bytes.size() == bytes.size();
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
    // Counts bytes, not elements, so a Uint32Array of 8 passes too. first<32>() below relies on
    // this check.
    if (view->bytes.size() != 32) return invalidArg("the key must be 32 bytes");
    return keyedMode(view->bytes.first<32>());
  }
  if (!*no_context) {
    std::size_t length = 0;
    // With no buffer given, this call only measures the string, in UTF-8 bytes without the
    // terminator.
    napi_status status = napi_get_value_string_utf8(env, context, nullptr, 0, &length);
    if (status == napi_string_expected) return invalidArg("the context must be a string");
    if (status != napi_ok) return addonError(status, "Failed to read the context");
    // One byte more for the terminator Node-API writes; without it the last character would be cut
    // off. For "é", length is 2 and the buffer 3, and the mode is given just the 2.
    Text text(length + 1, '\0');
    status = napi_get_value_string_utf8(env, context, text.data(), text.size(), &length);
    if (status != napi_ok) return addonError(status, "Failed to read the context");
    return deriveKeyMode({reinterpret_cast<const std::uint8_t*>(text.data()), length});
  }
  return plainMode();
}

Result<double> readWholeNumber(napi_env env, napi_value value, std::string_view what, double least,
                               double most) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status == napi_number_expected) return invalidArg(joinText(what, " must be a number"));
  if (status != napi_ok) return addonError(status, joinText("Failed to read ", what));
  // Written as a negated range test so that NaN, which fails both comparisons, is refused.
  // Infinity falls outside the range, and trunc catches fractions such as 2.5.
  if (!(number >= least && number <= most) || std::trunc(number) != number) {
    char range[96];
    std::snprintf(range, sizeof range, " must be a whole number from %.0f to %.0f", least, most);
    return invalidArg(joinText(what, range));
  }
  return number;
}

Result<unsigned> readThreads(napi_env env, napi_value value) {
  auto number = readWholeNumber(env, value, "threads", 1, kMaxSafeLength);
  if (!number) return std::move(number).error();
  // The minimum is taken while still a double, because a number near 2^53 does not fit in
  // unsigned: 1000 becomes 256, and 8 stays 8.
  return static_cast<unsigned>(std::min(*number, static_cast<double>(kMaxThreads)));
}

Result<std::size_t> readPieceBytes(napi_env env, napi_value value) {
  auto number = readWholeNumber(env, value, "pieceBytes", 1024, static_cast<double>(kMaxPieceBytes));
  if (!number) return std::move(number).error();
  const auto bytes = static_cast<std::size_t>(*number);
  // A power of two has a single bit set, which subtracting 1 clears: 4096 & 4095 is 0, but 3072 &
  // 3071 is 2048. Zero would pass this test, and the minimum of 1024 has already excluded it.
  if ((bytes & (bytes - 1)) != 0) return invalidArg("pieceBytes must be a power of two");
  return bytes;
}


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
  // The byte offset is not asked for, as `data` already points at the view's first element.
  status = napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, nullptr);
  if (status != napi_ok) return addonError(status, "Failed to read stopWord");
  // Only shared memory stays where it is for the threads to read: a plain ArrayBuffer can be
  // transferred away. A SharedArrayBuffer is not an ArrayBuffer to Node-API.
  bool is_plain = true;
  status = napi_is_arraybuffer(env, buffer, &is_plain);
  if (status != napi_ok) return addonError(status, "Failed to read stopWord");
  // An empty array has no element to serve as the word; in a longer one only the first is used.
  if (type != napi_int32_array || length == 0 || is_plain) return invalidArg(kWhat);
  // `holder` is a plain handle, good only for its handle scope. Reading the word from another
  // thread later needs the array kept alive by a reference, such as Call::hold makes.
  return StopWord{static_cast<const std::int32_t*>(data), value};
}

// Creates the Error without throwing it. The statuses go unchecked because `error` stays null if
// it cannot be made. `code` must be null-terminated; `message` need not be, as its size is passed.
napi_value makeError(napi_env env, const char* code, std::string_view message) {
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value);
  napi_create_string_utf8(env, message.data(), message.size(), &message_value);
  napi_create_error(env, code_value, message_value, &error);
  return error;
}

}  // namespace blakekit::parallel
