// The frame every call from JavaScript passes through: reading the receiver and the arguments,
// binding native objects to JavaScript objects, class factories, results, and throwing errors.
//
// A callback is never written by hand. The adapters at the end of this file (functionCallback,
// methodCallback, constructorCallback) fix the order of every call in one place:
//   factory flag (constructors) -> call frame -> receiver -> arguments and work (the body) ->
//   result -> on the first AddonError, throwAddonError and no value.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "frame/memory.h"
#include "frame/result.h"

namespace blakekit {

// What the frame needs to know of a native struct: its name for messages and the Node-API type tag
// that marks JavaScript objects carrying one. Every native struct declares
//   static constexpr NativeClass kNativeClass{"Blake2bHasher", {0x..., 0x...}};
// with its own random tag. Change the tag whenever the struct's layout changes, so that another
// copy of the module loaded in the same process never accepts an object it cannot read.
struct NativeClass {
  std::string_view name;
  napi_type_tag tag;
};

template <std::size_t N>
struct CallFrame {
  napi_env env = nullptr;
  napi_value receiver = nullptr;
  std::array<napi_value, N> args{};
};

// napi_get_cb_info with N slots: missing arguments read as undefined, further ones are not read.
template <std::size_t N>
Result<CallFrame<N>> openCallFrame(napi_env env, napi_callback_info info) {
  CallFrame<N> frame;
  frame.env = env;
  std::size_t argc = N;
  napi_status status =
      napi_get_cb_info(env, info, &argc, N == 0 ? nullptr : frame.args.data(), &frame.receiver,
                       nullptr);
  if (status != napi_ok) return addonError(status, "Failed to initialize napi function call.");
  return frame;
}

// The native object carried by `object`, if it is one of class `native_class`, else the error
// whose reason is prefix + class name + suffix. An object of another class, or of another addon,
// is never read (see findNative in call_frame.cc).
Result<void*> unwrapTagged(napi_env env, napi_value object, const NativeClass& native_class,
                           std::string_view reason_prefix, std::string_view reason_suffix);

template <class T>
Result<T*> unwrapReceiverOf(napi_env env, napi_value receiver) {
  auto native = unwrapTagged(env, receiver, T::kNativeClass, "Failed to unwrap exclusive reference of `",
                             "` type from napi value");
  if (!native) return std::move(native).error();
  return static_cast<T*>(native.value());
}

template <class T, std::size_t N>
Result<T*> unwrapReceiver(const CallFrame<N>& frame) {
  return unwrapReceiverOf<T>(frame.env, frame.receiver);
}

template <class T>
Result<T*> unwrapArgument(napi_env env, napi_value argument) {
  auto native = unwrapTagged(env, argument, T::kNativeClass, "Failed to recover `",
                             "` type from napi value");
  if (!native) return std::move(native).error();
  return static_cast<T*>(native.value());
}

// Tells the host how much native memory a JavaScript object keeps alive. The host cannot see
// it otherwise: a hasher is a small object to the garbage collector but holds kilobytes of state,
// so without this, objects made in a loop pile up faster than collections come.
void reportNativeMemory(napi_env env, std::int64_t bytes) noexcept;

// The native memory an object holds: its block, and what it allocated later (a class that does
// tells with extraNativeBytes(), and reports each change with reportNativeMemory).
template <class T>
std::size_t nativeBytesOf(const T& native) noexcept {
  if constexpr (requires { native.extraNativeBytes(); }) {
    return sizeof(T) + native.extraNativeBytes();
  } else {
    return sizeof(T);
  }
}

// Takes a finalized object out of the environment's table (the wrap's hint, if any) and lets go of
// the table.
void forgetBound(void* table, void* native) noexcept;

// Reports a change of an object's native memory from `before` to `after` bytes.
inline void reportNativeMemoryChange(napi_env env, std::size_t before, std::size_t after) noexcept {
  if (after != before) {
    reportNativeMemory(env, static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before));
  }
}

// Finalizer of every bound native object: runs ~T, frees the block, takes its size back from the
// host's count, and forgets it.
template <class T>
void finalizeNativeObject(napi_env env, void* data, void* table) {
  T* native = static_cast<T*>(data);
  const std::int64_t bytes = static_cast<std::int64_t>(nativeBytesOf(*native));
  forgetBound(table, native);
  deleteNative(native);
  reportNativeMemory(env, -bytes);
}

// Wraps, tags and reports `size` bytes of native memory; `release` is how the native object is
// dropped should the wrap or the tag fail.
Status bindTagged(napi_env env, napi_value object, void* native, std::size_t size,
                  napi_finalize finalize, const NativeClass& native_class, void (*release)(void*),
                  std::string_view member);

template <class T>
void releaseNative(void* native) {
  deleteNative(static_cast<T*>(native));
}

// Binds a new native object to `object`; the object owns it from then on. On failure the native
// object is released and the reason names `member`.
template <class T>
Status bindNativeObject(napi_env env, napi_value object, NativePtr<T> native,
                        std::string_view member) {
  const std::size_t bytes = native ? nativeBytesOf(*native.get()) : sizeof(T);
  return bindTagged(env, object, native.release(), bytes, finalizeNativeObject<T>,
                    T::kNativeClass, releaseNative<T>, member);
}

// While a class factory of `native_class` constructs its instance through its receiver R on this
// thread, the constructor of that class that runs with new.target R is the factory's own
// construction: this returns true for it, once, and that constructor then leaves the binding to
// the factory. Every other construction binds as usual, so module objects made inside a subclass
// constructor, of whatever class, are whole.
bool takeFactoryConstruction(napi_env env, napi_callback_info info,
                             const NativeClass& native_class) noexcept;

// Called by a constructor of `native_class` that bound `native` itself: if a factory of that
// class is constructing and its own construction has not run, the factory learns of the object.
void noteConstructed(const NativeClass& native_class, void* native) noexcept;

// napi_new_instance on the receiver of the static call, with the factory's construction of
// `native_class` announced around it (and the announcement of an enclosing factory restored
// after). A construction that threw is rethrown unchanged (the error is then PendingException).
// `made_inside` receives the first native object of that class that a constructor bound during
// the construction, if the factory's own construction never ran; null otherwise.
Result<napi_value> newInstanceFromFactory(napi_env env, napi_value constructor,
                                          std::string_view member, const NativeClass& native_class,
                                          void*& made_inside);

// The native object of class `native_class` bound to `object`, or null; sets no error.
void* boundNativeOf(napi_env env, napi_value object, const NativeClass& native_class) noexcept;

AddonError factoryAllocationFailure(std::string_view member);

// The class factory: constructs the receiver (the class, or a subclass) and binds `native` to the
// new instance. A missing native object means its allocation failed.
template <class T, std::size_t N>
Result<napi_value> constructFromFactory(const CallFrame<N>& frame, NativePtr<T> native,
                                        std::string_view member) {
  if (!native) return factoryAllocationFailure(member);
  void* made_inside = nullptr;
  auto instance =
      newInstanceFromFactory(frame.env, frame.receiver, member, T::kNativeClass, made_inside);
  if (!instance) return std::move(instance).error();
  // Constructed through a receiver that reaches the class's constructor with another new.target
  // (a bound class, say), the instance got a default native object during this construction: it
  // takes the factory's values instead (moved: nothing else holds them). An object that was bound
  // before is never touched.
  if (made_inside != nullptr &&
      boundNativeOf(frame.env, instance.value(), T::kNativeClass) == made_inside) {
    T& made = *static_cast<T*>(made_inside);
    const std::size_t before = nativeBytesOf(made);
    made = std::move(*native.get());
    reportNativeMemoryChange(frame.env, before, nativeBytesOf(made));
    return instance.value();
  }
  auto bound = bindNativeObject(frame.env, instance.value(), std::move(native), member);
  if (!bound) return std::move(bound).error();
  return instance.value();
}

Result<napi_value> makeUndefinedResult(napi_env env);
Result<napi_value> makeStringResult(napi_env env, std::string_view text);
// The same for text known to be ASCII (digest text): made as Latin-1, which the host copies as it
// is instead of decoding it as UTF-8.
Result<napi_value> makeAsciiStringResult(napi_env env, std::string_view text);
// A new Buffer holding a copy of `bytes` (digests: at most 64 bytes, finished on the caller's
// stack).
Result<napi_value> makeBufferResult(napi_env env, std::span<const std::uint8_t> bytes);

void throwAddonError(napi_env env, AddonError&& error);


// ---- Callback adapters ----------------------------------------------------------------------

inline napi_value finishCall(napi_env env, Result<napi_value>&& result) {
  if (result) return result.value();
  throwAddonError(env, std::move(result).error());
  return nullptr;
}

// A function or a static method: Body(CallFrame<N>&) -> Result<napi_value>.
template <std::size_t N, Result<napi_value> (*Body)(CallFrame<N>&)>
napi_value functionCallback(napi_env env, napi_callback_info info) {
  auto frame = openCallFrame<N>(env, info);
  if (!frame) return finishCall(env, std::move(frame).error());
  return finishCall(env, Body(frame.value()));
}

// An instance method of T: the receiver's native object is obtained before any argument is read.
template <class T, std::size_t N, Result<napi_value> (*Body)(CallFrame<N>&, T&)>
napi_value methodCallback(napi_env env, napi_callback_info info) {
  auto frame = openCallFrame<N>(env, info);
  if (!frame) return finishCall(env, std::move(frame).error());
  auto native = unwrapReceiver<T>(frame.value());
  if (!native) return finishCall(env, std::move(native).error());
  return finishCall(env, Body(frame.value(), *native.value()));
}

// Refuses the global object as the receiver of a construction: a class called as a plain
// function in sloppy code receives it, and binding it would make the global object a hasher for
// the rest of the process (and no other addon could wrap it). The failure reads as a failed
// binding, "Failed to initialize class `constructor`", with code InvalidArg.
Status refuseGlobalReceiver(napi_env env, napi_value receiver);

// The constructor of T: a default native object bound to the receiver of the construction.
template <class T>
napi_value constructorCallback(napi_env env, napi_callback_info info) {
  if (takeFactoryConstruction(env, info, T::kNativeClass)) return nullptr;
  auto frame = openCallFrame<0>(env, info);
  if (!frame) return finishCall(env, std::move(frame).error());
  auto receiver_ok = refuseGlobalReceiver(env, frame.value().receiver);
  if (!receiver_ok) return finishCall(env, std::move(receiver_ok).error());
  NativePtr<T> native = makeNative<T>();
  T* made = native.get();
  auto bound = bindNativeObject(env, frame.value().receiver, std::move(native), "constructor");
  if (!bound) return finishCall(env, std::move(bound).error());
  noteConstructed(T::kNativeClass, made);
  return frame.value().receiver;
}

}  // namespace blakekit
