#include "frame/call_frame.h"

#include <algorithm>

namespace blakekit {
namespace {

// One flag per JavaScript thread, so factories on different workers never see each other's.
thread_local bool call_from_factory = false;

Text memberReason(std::string_view prefix, std::string_view member) {
  return joinText(prefix, member, "`");
}

#if !BLAKEKIT_FORCE_BUFFER_COPY
void freeResultBytes(napi_env, void* data, void*) { freeBlock(data); }
#endif

}  // namespace

Result<void*> unwrapTagged(napi_env env, napi_value object, const napi_type_tag& tag,
                           std::string_view reason_prefix, std::string_view name,
                           std::string_view reason_suffix) {
  void* native = nullptr;
  napi_status status = napi_unwrap(env, object, &native);
  if (status != napi_ok) return addonError(status, joinText(reason_prefix, name, reason_suffix));
  bool matches = false;
  status = napi_check_object_type_tag(env, object, &tag, &matches);
  if (status != napi_ok) return addonError(status, joinText(reason_prefix, name, reason_suffix));
  if (!matches || native == nullptr) {
    return addonError(ErrorStatus::InvalidArg, joinText(reason_prefix, name, reason_suffix));
  }
  return native;
}

void reportNativeMemory(napi_env env, std::int64_t bytes) noexcept {
  std::int64_t total = 0;
  napi_adjust_external_memory(env, bytes, &total);
}

Status bindTagged(napi_env env, napi_value object, void* native, std::size_t size,
                  napi_finalize finalize, const napi_type_tag& tag, void (*release)(void*),
                  std::string_view member) {
  if (native == nullptr) {
    return addonError(ErrorStatus::GenericFailure, memberReason("Failed to initialize class `", member));
  }
  napi_status status = napi_wrap(env, object, native, finalize, nullptr, nullptr);
  if (status != napi_ok) {
    release(native);
    return addonError(status, memberReason("Failed to initialize class `", member));
  }
  // Tagging can only fail if another addon tagged this object first; then the object is not ours
  // to bind after all, so the wrap is undone and the native object released.
  status = napi_type_tag_object(env, object, &tag);
  if (status != napi_ok) {
    void* unwrapped = nullptr;
    if (napi_remove_wrap(env, object, &unwrapped) == napi_ok) release(native);
    return addonError(status, memberReason("Failed to initialize class `", member));
  }
  reportNativeMemory(env, static_cast<std::int64_t>(size));
  return done();
}

bool isCallFromFactory() noexcept { return call_from_factory; }

AddonError factoryAllocationFailure(std::string_view member) {
  return addonError(ErrorStatus::GenericFailure, memberReason("Failed to create instance of class `", member));
}

Result<napi_value> newInstanceFromFactory(napi_env env, napi_value constructor,
                                          std::string_view member) {
  napi_value instance = nullptr;
  call_from_factory = true;
  napi_status status = napi_new_instance(env, constructor, 0, nullptr, &instance);
  call_from_factory = false;  // cleared, not restored: a factory never runs inside another
  if (status == napi_pending_exception) {
    // The construction threw (a subclass constructor, say): hand that very exception on.
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return pendingException();
  }
  if (status != napi_ok) {
    return addonError(status, memberReason("Failed to create instance of class `", member));
  }
  return instance;
}

Result<napi_value> makeUndefinedResult(napi_env env) {
  napi_value result = nullptr;
  napi_status status = napi_get_undefined(env, &result);
  if (status != napi_ok) return addonError(status, "Failed to create napi undefined value");
  return result;
}

Result<napi_value> makeStringResult(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  napi_status status = napi_create_string_utf8(env, text.data(), text.size(), &result);
  if (status != napi_ok) {
    return addonError(status, "Failed to convert native `String` into napi `string`");
  }
  return result;
}

Result<napi_value> makeBufferResult(napi_env env, OwnedBytes bytes) {
  napi_value result = nullptr;
  napi_status status;
  if (bytes.size() == 0) {
    void* data = nullptr;
    status = napi_create_buffer(env, 0, &data, &result);
  } else {
#if BLAKEKIT_FORCE_BUFFER_COPY
    status = napi_no_external_buffers_allowed;
#else
    // The host takes the bytes as the Buffer's storage and frees them through the finalizer. On
    // failure it has not taken them (results are far below the host's Buffer size limit, the one
    // case in which it frees them itself), so they stay ours to free.
    status = napi_create_external_buffer(env, bytes.size(), bytes.data(), freeResultBytes, nullptr,
                                         &result);
    if (status == napi_ok) {
      bytes.release();
      return result;
    }
#endif
    if (status == napi_no_external_buffers_allowed) {
      void* copy = nullptr;
      status = napi_create_buffer_copy(env, bytes.size(), bytes.data(), &copy, &result);
    }
  }
  if (status != napi_ok) return addonError(status, "Failed to create napi buffer");
  return result;
}

Result<napi_value> makeBufferResultFrom(napi_env env, const std::uint8_t* bytes, std::size_t size) {
  OwnedBytes owned = OwnedBytes::allocate(size);
  if (!owned.ok()) return addonError(ErrorStatus::GenericFailure, "Failed to create napi buffer");
  std::copy_n(bytes, size, owned.data());
  return makeBufferResult(env, std::move(owned));
}

void throwAddonError(napi_env env, AddonError&& error) {
  if (error.status == ErrorStatus::PendingException) return;
  if (error.maybe_raw != nullptr) {
    napi_value raw = nullptr;
    napi_get_reference_value(env, error.maybe_raw, &raw);
    napi_delete_reference(env, error.maybe_raw);
    error.maybe_raw = nullptr;
    napi_throw(env, raw);
    return;
  }
  std::string_view name = statusName(error.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value exception = nullptr;
  napi_create_string_utf8(env, name.data(), name.size(), &code);
  napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message);
  napi_create_error(env, code, message, &exception);
  napi_throw(env, exception);
}

}  // namespace blakekit
