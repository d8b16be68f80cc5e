#include "frame/convert.h"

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

// The UTF-8 text of a JavaScript string, for messages.
Result<Text> readMessageText(napi_env env, napi_value string) {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, string, nullptr, 0, &length);
  if (status != napi_ok) return hostFailure(env, status);
  Text text(length + 1, '\0');
  status = napi_get_value_string_utf8(env, string, text.data(), length + 1, &length);
  if (status != napi_ok) return hostFailure(env, status);
  text.resize(length);
  return text;
}

Result<Text> coerceToText(napi_env env, napi_value value) {
  napi_value string = nullptr;
  napi_status status = napi_coerce_to_string(env, value, &string);
  if (status != napi_ok) return hostFailure(env, status);
  return readMessageText(env, string);
}

Result<Text> describeFunction(napi_env env, napi_value function) {
  napi_value name = nullptr;
  napi_status status = napi_get_named_property(env, function, "name", &name);
  if (status != napi_ok) return hostFailure(env, status);
  // The name is read as a string the way JavaScript's ToString does; should that throw (a symbol
  // name, an object whose toString throws), the exception is what the caller gets.
  auto text = coerceToText(env, name);
  if (!text) return std::move(text).error();
  return joinText("function ", text->empty() ? std::string_view("anonymous") : *text, "(..) ");
}

// "Object " and the text of the global JSON.stringify for the value, looked up at call time.
Result<Text> describeObject(napi_env env, napi_value object) {
  napi_value global = nullptr;
  napi_value json = nullptr;
  napi_value stringify = nullptr;
  napi_value text_value = nullptr;
  napi_status status = napi_get_global(env, &global);
  if (status == napi_ok) status = napi_get_named_property(env, global, "JSON", &json);
  if (status == napi_ok) status = napi_get_named_property(env, json, "stringify", &stringify);
  if (status == napi_ok) status = napi_call_function(env, json, stringify, 1, &object, &text_value);
  if (status != napi_ok) return hostFailure(env, status);
  auto text = coerceToText(env, text_value);
  if (!text) return std::move(text).error();
  return joinText("Object ", *text);
}

Result<Text> describePrimitive(napi_env env, napi_value value, napi_valuetype type) {
  auto text = coerceToText(env, value);
  if (!text) return std::move(text).error();
  return joinText(valueTypeName(type), " ", *text, " ");
}

// How a value is shown in the message of a failed string conversion.
Result<Text> describeValue(napi_env env, napi_value value) {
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
      return Text(valueTypeName(type));
  }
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
  void* data = nullptr;
  std::size_t length = 0;
  status = napi_get_buffer_info(env, value, &data, &length);
  ByteBufferView view(env, ref, borrowedBytes(data, length));
  if (status != napi_ok) return addonError(status, "Failed to get Buffer pointer and length");
  return view;
}

Result<ByteSpan> readBufferBytes(napi_env env, BufferHandle handle) {
  void* data = nullptr;
  std::size_t length = 0;
  napi_status status = napi_get_buffer_info(env, handle.value, &data, &length);
  if (status != napi_ok) return addonError(status, "");
  return borrowedBytes(data, length);
}

namespace {

// The host's buffer check and the fetch of the bytes in one call: napi_get_buffer_info succeeds
// exactly for the values napi_is_buffer accepts, and hands out their bytes.
std::optional<BufferBytes> tryBufferBytes(napi_env env, napi_value value) {
  void* data = nullptr;
  std::size_t length = 0;
  if (napi_get_buffer_info(env, value, &data, &length) != napi_ok) return std::nullopt;
  return BufferBytes{borrowedBytes(data, length)};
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

Result<Blake2UpdateInput> readBlake2UpdateInput(napi_env env, napi_value value) {
  return readUpdateInput<Blake2UpdateInput>(
      env, value, kByteVectorType, [env](napi_value buffer) -> std::optional<ByteBufferView> {
        // readByteBuffer's own fetch of the bytes is the buffer check: it fails exactly for the
        // values napi_is_buffer refuses, and then the number alternative is tried.
        auto view = readByteBuffer(env, buffer);
        if (!view) return std::nullopt;
        return std::move(view).value();
      });
}

Result<Blake3UpdateInput> readBlake3UpdateInput(napi_env env, napi_value value) {
  return readUpdateInput<Blake3UpdateInput>(
      env, value, "Buffer", [env](napi_value buffer) { return tryBufferBytes(env, buffer); });
}

}  // namespace blakekit
