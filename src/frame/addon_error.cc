/*
 * Turns Node-API status codes into the add-on's own statuses and those into names, with a fallback
 * for numbers outside the known range, and releases the reference an error may hold.
 */
#include "frame/result.h"

namespace blakekit {

ErrorStatus statusFromNapi(napi_status status) noexcept {
  auto code = static_cast<std::int32_t>(status);
  // The cast relies on ErrorStatus using the same numbers as napi_status; a code above the last
  // known one becomes Unknown.
  if (code >= 0 && code <= static_cast<std::int32_t>(ErrorStatus::NoExternalBuffersAllowed)) {
    return static_cast<ErrorStatus>(code);
  }
  return ErrorStatus::Unknown;
}

std::string_view statusName(ErrorStatus status) noexcept {
  // Indexed by the status number 0..22; note the host's spellings BigintExpected and
  // DetachableArraybufferExpected.
  static constexpr std::string_view kNames[] = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  auto code = static_cast<std::size_t>(status);
  if (code < std::size(kNames)) return kNames[code];
  return "Unknown";
}

void discardAddonError(napi_env env, AddonError&& error) {
  if (error.maybe_raw != nullptr) {
    // Deleting the reference needs the environment. Clearing the pointer afterwards makes a second
    // call on the same error do nothing.
    napi_delete_reference(env, error.maybe_raw);
    error.maybe_raw = nullptr;
  }
}

}  // namespace blakekit
