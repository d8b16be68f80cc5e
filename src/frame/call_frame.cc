#include "frame/call_frame.h"

#include "frame/bound_objects.h"

#include <algorithm>

namespace blakekit {
namespace {

// The construction a class factory is making on this thread, until its class's constructor runs
// with the factory's receiver as new.target; null when there is none. One per JavaScript thread,
// so factories on different workers never see each other's.
struct FactoryConstruction {
  const NativeClass* native_class;
  napi_value constructor;
  bool taken;
  void* made_inside;  // see newInstanceFromFactory
};
thread_local FactoryConstruction* factory_construction = nullptr;

bool sameClass(const NativeClass& a, const NativeClass& b) noexcept {
  return a.tag.lower == b.tag.lower && a.tag.upper == b.tag.upper;
}

Text memberReason(std::string_view prefix, std::string_view member) {
  return joinText(prefix, member, "`");
}

}  // namespace

namespace {

// The native object of class `native_class` bound to `object`: napi_ok with it, napi_ok with null
// if the object carries another class's or none of ours, or the failed call's status. napi_unwrap
// comes first: it fails cleanly on undefined, primitives and objects that carry nothing, whereas a
// tag check on a primitive would leave the host's own TypeError pending. Then the pointer is looked
// up among the objects this copy of the module bound in this environment (frame/bound_objects.h),
// and only a pointer not found there is judged by the host's type tag (an object of another copy of
// the module, or of another addon). Nothing is read through the pointer before either says yes.
napi_status findNative(napi_env env, napi_value object, const NativeClass& native_class,
                       void** result) {
  *result = nullptr;
  void* native = nullptr;
  napi_status status = napi_unwrap(env, object, &native);
  if (status != napi_ok || native == nullptr) return status;
  if (const BoundObjects* table = BoundObjects::of(env)) {
    if (const NativeClass* bound = table->classOf(native)) {
      if (sameClass(*bound, native_class)) *result = native;
      return napi_ok;
    }
  }
  bool matches = false;
  status = napi_check_object_type_tag(env, object, &native_class.tag, &matches);
  if (status == napi_ok && matches) *result = native;
  return status;
}

}  // namespace

Result<void*> unwrapTagged(napi_env env, napi_value object, const NativeClass& native_class,
                           std::string_view reason_prefix, std::string_view reason_suffix) {
  void* native = nullptr;
  napi_status status = findNative(env, object, native_class, &native);
  if (status != napi_ok) {
    return addonError(status, joinText(reason_prefix, native_class.name, reason_suffix));
  }
  if (native == nullptr) {
    return addonError(ErrorStatus::InvalidArg, joinText(reason_prefix, native_class.name, reason_suffix));
  }
  return native;
}

void forgetBound(void* table, void* native) noexcept {
  if (table == nullptr) return;
  auto* bound = static_cast<BoundObjects*>(table);
  bound->erase(native);
  bound->drop();
}

void reportNativeMemory(napi_env env, std::int64_t bytes) noexcept {
  std::int64_t total = 0;
  napi_adjust_external_memory(env, bytes, &total);
}

Status bindTagged(napi_env env, napi_value object, void* native, std::size_t size,
                  napi_finalize finalize, const NativeClass& native_class, void (*release)(void*),
                  std::string_view member) {
  if (native == nullptr) {
    return addonError(ErrorStatus::GenericFailure,
                      memberReason("Failed to initialize class `", member));
  }
  // The finalizer is told of the environment's table (its hint), and the wrap holds the table
  // until then.
  BoundObjects* table = BoundObjects::forEnvironment(env);
  if (table != nullptr) table->hold();
  napi_status status = napi_wrap(env, object, native, finalize, table, nullptr);
  if (status != napi_ok) {
    release(native);
    if (table != nullptr) table->drop();
    return addonError(status, memberReason("Failed to initialize class `", member));
  }
  // Reported as soon as the finalizer, which reports it freed, is certain to run. A worker being
  // terminated from another thread can make every later call fail at any moment (the host then
  // refuses to run JavaScript), leaving the object wrapped; had its memory been reported only at
  // the end, its finalizer would take off what was never added, and V8 aborts when its count of
  // external memory goes below zero as the worker's isolate is disposed.
  reportNativeMemory(env, static_cast<std::int64_t>(size));
  // Tagging fails if another addon tagged this object first (then the object is not ours to bind
  // after all, so the wrap is undone and the native object released) or if the host is stopping.
  // The tag stays the mark another copy of the module recognises the object by.
  status = napi_type_tag_object(env, object, &native_class.tag);
  if (status != napi_ok) {
    void* unwrapped = nullptr;
    if (napi_remove_wrap(env, object, &unwrapped) == napi_ok) {
      release(native);
      reportNativeMemory(env, -static_cast<std::int64_t>(size));
      if (table != nullptr) table->drop();
    }
    return addonError(status, memberReason("Failed to initialize class `", member));
  }
  // Recorded only once the object is whole: until then no call may take it.
  if (table != nullptr) table->insert(native, &native_class);
  return done();
}

Status refuseGlobalReceiver(napi_env env, napi_value receiver) {
  napi_value global = nullptr;
  bool same = false;
  napi_status status = napi_get_global(env, &global);
  if (status == napi_ok) status = napi_strict_equals(env, receiver, global, &same);
  if (status != napi_ok) return addonError(status, memberReason("Failed to initialize class `", "constructor"));
  if (same) return addonError(ErrorStatus::InvalidArg, memberReason("Failed to initialize class `", "constructor"));
  return done();
}

bool takeFactoryConstruction(napi_env env, napi_callback_info info,
                             const NativeClass& native_class) noexcept {
  FactoryConstruction* pending = factory_construction;
  if (pending == nullptr || pending->taken || !sameClass(*pending->native_class, native_class)) {
    return false;
  }
  napi_value new_target = nullptr;
  bool same = false;
  if (napi_get_new_target(env, info, &new_target) != napi_ok || new_target == nullptr) return false;
  if (napi_strict_equals(env, new_target, pending->constructor, &same) != napi_ok || !same) {
    return false;
  }
  pending->taken = true;
  return true;
}

void noteConstructed(const NativeClass& native_class, void* native) noexcept {
  FactoryConstruction* pending = factory_construction;
  if (pending != nullptr && !pending->taken && pending->made_inside == nullptr &&
      sameClass(*pending->native_class, native_class)) {
    pending->made_inside = native;
  }
}

void* boundNativeOf(napi_env env, napi_value object, const NativeClass& native_class) noexcept {
  void* native = nullptr;
  if (findNative(env, object, native_class, &native) != napi_ok) return nullptr;
  return native;
}

AddonError factoryAllocationFailure(std::string_view member) {
  return addonError(ErrorStatus::GenericFailure,
                    memberReason("Failed to create instance of class `", member));
}

Result<napi_value> newInstanceFromFactory(napi_env env, napi_value constructor,
                                          std::string_view member, const NativeClass& native_class,
                                          void*& made_inside) {
  napi_value instance = nullptr;
  // A subclass constructor may run another factory before its super(): that one's announcement
  // lasts only as long as it does.
  FactoryConstruction construction{&native_class, constructor, false, nullptr};
  FactoryConstruction* enclosing = factory_construction;
  factory_construction = &construction;
  napi_status status = napi_new_instance(env, constructor, 0, nullptr, &instance);
  factory_construction = enclosing;
  made_inside = construction.taken ? nullptr : construction.made_inside;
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

Result<napi_value> makeAsciiStringResult(napi_env env, std::string_view text) {
  napi_value result = nullptr;
  napi_status status = napi_create_string_latin1(env, text.data(), text.size(), &result);
  if (status != napi_ok) {
    return addonError(status, "Failed to convert native `String` into napi `string`");
  }
  return result;
}

// The host copies the bytes into a Buffer of its own; they stay the caller's. Handing them over as
// the storage of an external Buffer cannot be made sound: when that call fails, the module cannot
// tell whether the host took them. Node fails before taking them while a worker is being
// terminated (the bytes must then be freed here), and after taking them when it cannot make the
// Buffer around the ArrayBuffer that already owns them (freeing them here would free them twice).
// A result is at most 64 bytes, and the copy is the cheaper call too (about 1.7 us against 2.8 us
// for an external Buffer, in Node 20).
Result<napi_value> makeBufferResult(napi_env env, std::span<const std::uint8_t> bytes) {
  // The new Buffer's data pointer is not asked for: emnapi (the WebAssembly build) would make a
  // copy of the Buffer in the module's memory to give one.
  napi_value result = nullptr;
  napi_status status =
      bytes.empty() ? napi_create_buffer(env, 0, nullptr, &result)
                    : napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &result);
  if (status != napi_ok) return addonError(status, "Failed to create napi buffer");
  return result;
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
