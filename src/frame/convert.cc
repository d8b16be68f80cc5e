#include "frame/convert.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace blakekit {
namespace {

// Names of the module's own native types, as the conversion messages show them.
constexpr std::string_view kStringType = "String";
constexpr std::string_view kOptionalStringType = "Optional<String>";
constexpr std::string_view kUint32Type = "uint32_t";
constexpr std::string_view kFloat64Type = "double";
constexpr std::string_view kByteVectorType = "ByteVector";

// An exception raised while describing a value is what the caller gets: it is taken from the
// environment and carried as the error's raw value, to be thrown unchanged. Whether one is pending
// is asked, not read from the status: a failed property read reports napi_generic_failure. A
// thrown value a reference cannot hold (a primitive) is thrown again at once and stays pending
// until the call returns.
AddonError hostFailure(napi_env env, napi_status status) {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    napi_ref raw = nullptr;
    if (napi_create_reference(env, exception, 1, &raw) == napi_ok) {
      return AddonError{ErrorStatus::GenericFailure, {}, raw};
    }
    napi_throw(env, exception);
    return pendingException();
  }
  return addonError(status, "");
}

// Descriptions of values in messages keep their first kDescriptionLimit bytes of UTF-8; a longer
// one is cut there, at a character boundary, and ends in kCutMark. A value given in the wrong
// place can be a large Buffer or array, whose full JSON text would take seconds and gigabytes to
// build only to be thrown away with the error.
constexpr std::size_t kDescriptionLimit = 256;
constexpr std::string_view kCutMark = "\u2026";  // "…"

// The first bytes of a text for a message, and whether the text went on beyond them.
struct Excerpt {
  Text text;
  bool cut = false;
};

// Cuts a description that is longer than the limit, or whose pieces were cut already.
Text boundDescription(Excerpt excerpt) {
  Text& text = excerpt.text;
  if (!excerpt.cut && text.size() <= kDescriptionLimit) return std::move(text);
  std::size_t end = std::min(text.size(), kDescriptionLimit);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;  // not inside a multi-byte character
  }
  text.resize(end);
  text.append(kCutMark);
  return std::move(text);
}

// At most kDescriptionLimit bytes of a JavaScript string's UTF-8 text (the host writes whole
// characters only), without reading the rest of a long one.
Result<Excerpt> readMessageText(napi_env env, napi_value string) {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, string, nullptr, 0, &length);
  if (status != napi_ok) return hostFailure(env, status);
  std::size_t wanted = std::min(length, kDescriptionLimit);
  Text text(wanted + 1, '\0');
  std::size_t written = 0;
  status = napi_get_value_string_utf8(env, string, text.data(), wanted + 1, &written);
  if (status != napi_ok) return hostFailure(env, status);
  text.resize(written);
  return Excerpt{std::move(text), written < length};
}

Result<Excerpt> coerceToText(napi_env env, napi_value value) {
  napi_value string = nullptr;
  napi_status status = napi_coerce_to_string(env, value, &string);
  if (status != napi_ok) return hostFailure(env, status);
  return readMessageText(env, string);
}

Result<Excerpt> describeFunction(napi_env env, napi_value function) {
  napi_value name = nullptr;
  napi_status status = napi_get_named_property(env, function, "name", &name);
  if (status != napi_ok) return hostFailure(env, status);
  // The name is read as a string the way JavaScript's ToString does; should that throw (a symbol
  // name, an object whose toString throws), the exception is what the caller gets.
  auto name_text = coerceToText(env, name);
  if (!name_text) return std::move(name_text).error();
  std::string_view shown =
      name_text->text.empty() ? std::string_view("anonymous") : name_text->text;
  return Excerpt{joinText("function ", shown, "(..) "), name_text->cut};
}

// Elements of a large array or typed array that the description needs: each one adds at least
// two characters to the JSON text, so this many always fill the limit.
constexpr std::uint32_t kDescribedElements = kDescriptionLimit;

Result<bool> hasProperty(napi_env env, napi_value object, const char* name, bool own_only) {
  napi_value key = nullptr;
  bool has = false;
  napi_status status = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &key);
  if (status == napi_ok) {
    status = own_only ? napi_has_own_property(env, object, key, &has)
                      : napi_has_property(env, object, key, &has);
  }
  if (status != napi_ok) return hostFailure(env, status);
  return has;
}

// A typed array or Buffer longer than kDescribedElements, as its own `subarray` of the first ones:
// the same kind of object (a Buffer stays a Buffer), whose JSON text begins as the whole one's
// does.
Result<napi_value> leadingTypedArray(napi_env env, napi_value array) {
  napi_typedarray_type type;
  std::size_t length = 0;
  napi_status status =
      napi_get_typedarray_info(env, array, &type, &length, nullptr, nullptr, nullptr);
  if (status != napi_ok) return hostFailure(env, status);
  if (length <= kDescribedElements) return array;
  // A toJSON of the instance's own would not carry over to the subarray.
  auto own_to_json = hasProperty(env, array, "toJSON", true);
  if (!own_to_json) return std::move(own_to_json).error();
  if (*own_to_json) return array;
  napi_value subarray = nullptr;
  napi_value bounds[2];
  napi_value leading = nullptr;
  status = napi_get_named_property(env, array, "subarray", &subarray);
  if (status == napi_ok) status = napi_create_uint32(env, 0, &bounds[0]);
  if (status == napi_ok) status = napi_create_uint32(env, kDescribedElements, &bounds[1]);
  if (status == napi_ok) status = napi_call_function(env, array, subarray, 2, bounds, &leading);
  if (status != napi_ok) return hostFailure(env, status);
  return leading;
}

// An array longer than kDescribedElements, as a new array of its first elements, read as
// JSON.stringify reads them (getters included), so the text begins as the whole one's does.
Result<napi_value> leadingArrayElements(napi_env env, napi_value array) {
  std::uint32_t length = 0;
  napi_status status = napi_get_array_length(env, array, &length);
  if (status != napi_ok) return hostFailure(env, status);
  if (length <= kDescribedElements) return array;
  auto to_json = hasProperty(env, array, "toJSON", false);
  if (!to_json) return std::move(to_json).error();
  if (*to_json) return array;
  napi_value leading = nullptr;
  status = napi_create_array_with_length(env, kDescribedElements, &leading);
  for (std::uint32_t i = 0; status == napi_ok && i < kDescribedElements; ++i) {
    napi_value element = nullptr;
    status = napi_get_element(env, array, i, &element);
    if (status == napi_ok) status = napi_set_element(env, leading, i, element);
  }
  if (status != napi_ok) return hostFailure(env, status);
  return leading;
}

// What JSON.stringify is given: the value itself, or the leading part of a long array or typed
// array, whose text is cut within that part anyway.
Result<napi_value> describedPart(napi_env env, napi_value object) {
  bool is_typedarray = false;
  bool is_array = false;
  napi_status status = napi_is_typedarray(env, object, &is_typedarray);
  if (status == napi_ok && !is_typedarray) status = napi_is_array(env, object, &is_array);
  if (status != napi_ok) return hostFailure(env, status);
  if (is_typedarray) return leadingTypedArray(env, object);
  if (is_array) return leadingArrayElements(env, object);
  return object;
}

// "Object " and the text of the global JSON.stringify for the value, looked up at call time.
Result<Excerpt> describeObject(napi_env env, napi_value object) {
  auto part = describedPart(env, object);
  if (!part) return std::move(part).error();
  napi_value global = nullptr;
  napi_value json = nullptr;
  napi_value stringify = nullptr;
  napi_value text_value = nullptr;
  napi_value argument = *part;
  napi_status status = napi_get_global(env, &global);
  if (status == napi_ok) status = napi_get_named_property(env, global, "JSON", &json);
  if (status == napi_ok) status = napi_get_named_property(env, json, "stringify", &stringify);
  if (status == napi_ok)
    status = napi_call_function(env, json, stringify, 1, &argument, &text_value);
  if (status != napi_ok) return hostFailure(env, status);
  auto text = coerceToText(env, text_value);
  if (!text) return std::move(text).error();
  return Excerpt{joinText("Object ", text->text), text->cut};
}

Result<Excerpt> describePrimitive(napi_env env, napi_value value, napi_valuetype type) {
  auto text = coerceToText(env, value);
  if (!text) return std::move(text).error();
  return Excerpt{joinText(valueTypeName(type), " ", text->text, " "), text->cut};
}

Result<Excerpt> describeKind(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return hostFailure(env, status);
  switch (type) {
    case napi_function:
      return describeFunction(env, value);
    case napi_object:
      return describeObject(env, value);
    case napi_boolean:
    case napi_number:
      return describePrimitive(env, value, type);
    default:
      return Excerpt{Text(valueTypeName(type)), false};
  }
}

// How a value is shown in the message of a failed string conversion.
Result<Text> describeValue(napi_env env, napi_value value) {
  auto excerpt = describeKind(env, value);
  if (!excerpt) return std::move(excerpt).error();
  return boundDescription(std::move(excerpt).value());
}

AddonError stringConversionFailure(napi_env env, napi_value value, napi_status status) {
  auto description = describeValue(env, value);
  if (!description) return std::move(description).error();
  return addonError(status, joinText("Failed to convert JavaScript value `", *description,
                                     "` into native type `", kStringType, "`"));
}

// A number conversion failed: the message names the value's type; if even that cannot be read,
// typeof's status goes out with an empty reason.
AddonError numberConversionFailure(napi_env env, napi_value value, napi_status status,
                                   std::string_view native_type) {
  napi_valuetype type = napi_undefined;
  napi_status typeof_status = napi_typeof(env, value, &type);
  if (typeof_status != napi_ok) return addonError(typeof_status, "");
  return addonError(status, joinText("Failed to convert JavaScript value `", valueTypeName(type),
                                     "` into native type `", native_type, "`"));
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence, or size if all are.
// The host never hands out anything else (lone surrogates become U+FFFD), so this guards against
// a broken host rather than against callers; the ASCII fast path keeps it cheap.
std::size_t firstInvalidUtf8(const std::uint8_t* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return size;
}

ByteSpan borrowedBytes(void* data, std::size_t length) {
  // A zero-length (or detached) buffer may report any pointer, null included.
  if (length == 0) return {};
  return {static_cast<const std::uint8_t*>(data), length};
}

// The bytes of a value the host's buffer check accepts, borrowed in place. napi_get_buffer_info
// is asked only after napi_is_buffer said yes: before Node 20.12 and 21.7 it asserts, ending the
// process, on any value that is not a buffer instead of failing. A value that is no buffer gets
// the status later releases return for it. The WebAssembly build asks napi_get_buffer_info
// alone: its host is packages/wasm32-wasi/layer.js, whose napi_get_buffer_info fails cleanly with
// that status on every value that is no ArrayBuffer view, as Node's own does from 20.12, and the
// question saved is one crossing from the module to JavaScript on every call given a buffer.
Result<ByteSpan> fetchBufferBytes(napi_env env, napi_value value) {
  napi_status status = napi_ok;
#if !defined(__wasm__)
  bool is_buffer = false;
  status = napi_is_buffer(env, value, &is_buffer);
  if (status != napi_ok) return addonError(status, "");
  if (!is_buffer) return addonError(ErrorStatus::InvalidArg, "");
#endif
  void* data = nullptr;
  std::size_t length = 0;
  status = napi_get_buffer_info(env, value, &data, &length);
  if (status != napi_ok) return addonError(status, "");
  return borrowedBytes(data, length);
}

}  // namespace

std::string_view valueTypeName(napi_valuetype type) noexcept {
  switch (type) {
    case napi_undefined:
      return "Undefined";
    case napi_null:
      return "Null";
    case napi_boolean:
      return "Boolean";
    case napi_number:
      return "Number";
    case napi_string:
      return "String";
    case napi_symbol:
      return "Symbol";
    case napi_object:
      return "Object";
    case napi_function:
      return "Function";
    case napi_external:
      return "External";
    default:
      return "Unknown";
  }
}

Result<Utf8Text> readString(napi_env env, napi_value value) {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return stringConversionFailure(env, value, status);
  Utf8Text text = OwnedBytes::allocate(length, 1);
  if (!text.ok()) {
    return addonError(ErrorStatus::GenericFailure,
                      joinText("Failed to convert JavaScript value into native type `", kStringType,
                               "`: out of memory"));
  }
  std::size_t written = 0;
  status = napi_get_value_string_utf8(env, value, reinterpret_cast<char*>(text.data()), length + 1,
                                      &written);
  if (status != napi_ok) {
    return addonError(status, joinText("Failed to convert JavaScript value into native type `",
                                       kStringType, "`"));
  }
  text.setSize(written);
  std::size_t invalid = firstInvalidUtf8(text.data(), written);
  if (invalid != written) {
    char offset[24];
    auto end = std::to_chars(offset, offset + sizeof offset, invalid).ptr;
    return addonError(ErrorStatus::InvalidArg,
                      joinText("Failed to read utf8 string, invalid UTF-8 sequence at byte ",
                               std::string_view(offset, end - offset)));
  }
  return text;
}

Result<std::optional<Utf8Text>> readOptionalString(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) {
    return addonError(status, joinText("Failed to convert JavaScript value into native type `",
                                       kOptionalStringType, "`"));
  }
  if (type == napi_undefined || type == napi_null) return std::optional<Utf8Text>();
  auto text = readString(env, value);
  if (!text) return std::move(text).error();
  return std::optional<Utf8Text>(std::move(text).value());
}

Result<std::uint32_t> readUint32(napi_env env, napi_value value) {
  std::uint32_t number = 0;
  napi_status status = napi_get_value_uint32(env, value, &number);
  if (status != napi_ok) return numberConversionFailure(env, value, status, kUint32Type);
  return number;
}

Result<double> readFloat64(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status != napi_ok) return numberConversionFailure(env, value, status, kFloat64Type);
  return number;
}

ByteBufferView::~ByteBufferView() {
  // Deleting releases the reference whatever its count; an unref first would be a second call
  // with no effect.
  if (ref_ != nullptr) napi_delete_reference(env_, ref_);
}

Result<ByteBufferView> readByteBuffer(napi_env env, napi_value value) {
  napi_ref ref = nullptr;
  napi_status status = napi_create_reference(env, value, 1, &ref);
  if (status != napi_ok) return addonError(status, "Failed to create reference from Buffer");
  auto bytes = fetchBufferBytes(env, value);
  if (!bytes) {
    napi_delete_reference(env, ref);
    return addonError(bytes.error().status, "Failed to get Buffer pointer and length");
  }
  return ByteBufferView(env, ref, *bytes);
}

#if !defined(__wasm__)

Result<BufferBytes> readBufferBytes(napi_env env, napi_value value) {
  auto bytes = fetchBufferBytes(env, value);
  if (!bytes) return std::move(bytes).error();
  return BufferBytes{*bytes};
}

#else

namespace {

// The layer's own import (packages/wasm32-wasi/layer.js): copies up to `capacity` bytes of the
// ArrayBuffer view `view`, from byte `offset` on, to `dest` in the module's memory, and writes the
// view's length in bytes to `view_length`. napi_invalid_arg for a value that is no view, as
// napi_get_buffer_info. Offsets and lengths cross as doubles: exact up to 2^53, where a 32-bit
// size_t stops at 4 GiB and a 64-bit integer would cross as a BigInt.
extern "C" __attribute__((import_module("blakekit"), import_name("copy_view_bytes"))) napi_status
blakekit_copy_view_bytes(napi_env env, napi_value view, double offset, void* dest,
                         std::size_t capacity, double* view_length);

// The block every piece of a view is copied into. An instance of the module runs on one thread,
// and no JavaScript runs while a view is read, so one block serves every call.
alignas(16) std::uint8_t view_piece[kViewPieceBytes];

}  // namespace

Result<BufferBytes> readBufferBytes(napi_env env, napi_value value) {
  double length = 0;
  napi_status status =
      blakekit_copy_view_bytes(env, value, 0, view_piece, kViewPieceBytes, &length);
  if (status != napi_ok) return addonError(status, "");
  const auto size = static_cast<std::uint64_t>(length);
  if (size == 0) return BufferBytes{value, 0, {}};
  return BufferBytes{value, size,
                     ByteSpan(view_piece, std::min<std::uint64_t>(size, kViewPieceBytes))};
}

namespace {

// The piece of `buffer` that starts at `offset`, copied over the previous piece. The view cannot
// change length while it is read, as no JavaScript runs in between (a growable SharedArrayBuffer
// may grow, but only bytes past `buffer.size` are new): a shorter view, or a failed copy, is the
// host's fault, reported rather than hashed as a prefix.
Result<ByteSpan> fetchViewPiece(napi_env env, const BufferBytes& buffer, std::uint64_t offset) {
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size - offset, kViewPieceBytes));
  double length = 0;
  napi_status status = blakekit_copy_view_bytes(env, buffer.value, static_cast<double>(offset),
                                                view_piece, count, &length);
  if (status != napi_ok) return addonError(status, "");
  if (static_cast<std::uint64_t>(length) < buffer.size) {
    return addonError(ErrorStatus::GenericFailure, "The input shrank while it was read");
  }
  return ByteSpan(view_piece, count);
}

}  // namespace

Status forEachViewPiece(napi_env env, const BufferBytes& buffer, PieceSink sink, void* context) {
  Status fed = sink(context, buffer.first);
  for (std::uint64_t offset = buffer.first.size(); fed && offset < buffer.size;) {
    auto piece = fetchViewPiece(env, buffer, offset);
    if (!piece) return std::move(piece).error();
    offset += piece->size();
    fed = sink(context, *piece);
  }
  return fed;
}

#endif

namespace {

std::optional<BufferBytes> tryBufferBytes(napi_env env, napi_value value) {
  auto bytes = readBufferBytes(env, value);
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace

Result<InputData> readInputData(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_string) {
    auto text = readString(env, value);
    if (text) return InputData(std::move(text).value());
    discardAddonError(env, std::move(text).error());
  }
  if (auto buffer = tryBufferBytes(env, value)) return InputData(*buffer);
  return addonError(ErrorStatus::InvalidArg, "Value is non of these types `String`, `Buffer`, ");
}

namespace {

// The string, Buffer, number order of `update`, shared by both forms; `readBuffer` makes the
// form's Buffer alternative (an empty optional when the value is no buffer), or fails so that the
// number alternative is tried.
template <class Input, class ReadBuffer>
Result<Input> readUpdateInput(napi_env env, napi_value value, std::string_view buffer_type,
                              ReadBuffer readBuffer) {
  napi_valuetype type = napi_undefined;
  bool typed = napi_typeof(env, value, &type) == napi_ok;
  if (typed && type == napi_string) {
    auto text = readString(env, value);
    if (text) return Input(std::in_place_index<0>, std::move(text).value());
    discardAddonError(env, std::move(text).error());
  }
  if (!typed || type == napi_object) {  // a buffer is always an object
    auto buffer = readBuffer(value);
    if (buffer) return Input(std::in_place_index<1>, std::move(*buffer));
  }
  if (typed && type == napi_number) {
    auto number = readFloat64(env, value);
    if (number) return Input(std::in_place_index<2>, number.value());
    discardAddonError(env, std::move(number).error());
  }
  return addonError(ErrorStatus::InvalidArg,
                    joinText("Value is non of these types `", kStringType, "`, `", buffer_type,
                             "`, `", kFloat64Type, "`, "));
}

}  // namespace

Result<UpdateInput> readBlake2UpdateInput(napi_env env, napi_value value) {
  return readUpdateInput<UpdateInput>(
      env, value, kByteVectorType, [env](napi_value buffer) { return tryBufferBytes(env, buffer); });
}

Result<UpdateInput> readBlake3UpdateInput(napi_env env, napi_value value) {
  return readUpdateInput<UpdateInput>(
      env, value, "Buffer", [env](napi_value buffer) { return tryBufferBytes(env, buffer); });
}

}  // namespace blakekit
