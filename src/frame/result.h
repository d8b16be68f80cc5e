// The error every failing step returns, and the result type that carries it. Nothing in the frame
// throws C++ exceptions; a step gives its value or an AddonError, and only the callback at the
// JavaScript boundary turns the first AddonError into a thrown JavaScript Error (call_frame.h).
#pragma once

#include <node_api.h>

#include <cassert>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "frame/memory.h"

namespace blakekit {

// Node-API status codes 0 to 22 under their own numbers; any other code is Unknown. The member's
// name is the `code` of a thrown error.
enum class ErrorStatus : std::int32_t {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = 1024,
};

ErrorStatus statusFromNapi(napi_status status) noexcept;
std::string_view statusName(ErrorStatus status) noexcept;

struct AddonError {
  ErrorStatus status = ErrorStatus::GenericFailure;
  Text reason;
  // A captured JavaScript exception (reference, count 1) to be thrown unchanged in place of
  // status and reason. Released by throwAddonError, or by discardAddonError when dropped.
  napi_ref maybe_raw = nullptr;
};

inline AddonError addonError(ErrorStatus status, Text&& reason) {
  return AddonError{status, std::move(reason), nullptr};
}
inline AddonError addonError(ErrorStatus status, std::string_view reason) {
  return addonError(status, Text(reason));
}
inline AddonError addonError(ErrorStatus status, const char* reason) {
  return addonError(status, Text(reason));
}
template <class Reason>
AddonError addonError(napi_status status, Reason&& reason) {
  return addonError(statusFromNapi(status), std::forward<Reason>(reason));
}

// Drops an error that will not be thrown, releasing its captured exception if it has one.
void discardAddonError(napi_env env, AddonError&& error);

// The error of a step that found an exception pending: nothing more is thrown, so the pending
// exception stays the one JavaScript sees.
inline AddonError pendingException() { return AddonError{ErrorStatus::PendingException, {}, nullptr}; }

// An expected-style result: a value or an AddonError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AddonError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & noexcept {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && noexcept {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T& operator*() & noexcept { return value(); }
  T* operator->() noexcept { return &value(); }

  AddonError& error() & noexcept {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  AddonError&& error() && noexcept {
    assert(!ok());
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  std::variant<T, AddonError> state_;
};

// Result of a step that has no value of its own.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace blakekit
