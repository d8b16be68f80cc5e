#include "frame/registry.h"

#include <atomic>
#include <cstring>
#if !defined(_LIBCPP_HAS_NO_THREADS)
#include <thread>
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "frame/call_frame.h"
#include "frame/module_pin.h"

namespace blakekit {
namespace {

// The first-load gate: the first module entry of the process runs at once; an entry that starts
// while that one is still running waits for it.
std::atomic<bool> first_load{true};
std::atomic<bool> first_load_done{false};

void pauseHint() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#elif defined(_LIBCPP_HAS_NO_THREADS)
  // One thread (WebAssembly): the gate is always open by the time another entry comes.
#else
  std::this_thread::yield();
#endif
}

void passFirstLoadGate() {
  if (first_load.exchange(false, std::memory_order_acq_rel)) return;
  while (!first_load_done.load(std::memory_order_acquire)) pauseHint();
}

void throwStatus(napi_env env, napi_status status, Text&& reason) {
  throwAddonError(env, addonError(status, std::move(reason)));
}

Text classMessage(const ClassExport& entry) {
  return joinText("Failed to register class `", entry.js_name, "` generate by struct `",
                  entry.native_name, "`");
}

}  // namespace

ExportRegistry& ExportRegistry::instance() {
  static ExportRegistry registry;
  return registry;
}

void ExportRegistry::registerFunction(const char* js_name, const char* native_name,
                                      napi_callback body) {
  RegistryGuard lock(functions_lock_);
  functions_.push_back(FunctionExport{js_name, native_name, body});
}

void ExportRegistry::registerClass(const char* native_name, const char* js_name,
                                   std::initializer_list<ClassMember> members) {
  RegistryGuard lock(classes_lock_);
  ClassExport* entry = nullptr;
  for (ClassExport& candidate : classes_) {
    if (std::strcmp(candidate.native_name, native_name) == 0) entry = &candidate;
  }
  if (entry == nullptr) entry = &classes_.emplace_back(ClassExport{native_name, js_name, {}});
  entry->js_name = js_name;
  entry->members.insert(entry->members.end(), members.begin(), members.end());
}

void ExportRegistry::defineFunctions(napi_env env, napi_value exports) {
  RegistryGuard lock(functions_lock_);
  for (const FunctionExport& entry : functions_) {
    napi_value function = nullptr;
    napi_status status = napi_create_function(env, entry.js_name, std::strlen(entry.js_name),
                                              entry.body, nullptr, &function);
    if (status != napi_ok) {
      throwStatus(env, status, joinText("Failed to register function `", entry.native_name, "`"));
      continue;
    }
    status = napi_set_named_property(env, exports, entry.js_name, function);
    if (status != napi_ok) {
      throwStatus(env, status, joinText("Failed to register export `", entry.js_name, "`"));
    }
  }
}

namespace {

napi_property_descriptor methodDescriptor(const ClassMember& member) {
  return napi_property_descriptor{member.name, nullptr, member.callback, nullptr,
                                  nullptr,     nullptr, member.attributes, nullptr};
}

// Instance methods go on the prototype as plain methods rather than through napi_define_class:
// the host would give those a receiver check of its own, which refuses a foreign receiver with a
// bare TypeError ("Illegal invocation") before the module sees the call. Defined this way, every
// receiver reaches unwrapReceiver and is refused with the module's own message and code.
napi_status defineInstanceMethods(napi_env env, napi_value js_class,
                                  const Vector<napi_property_descriptor>& methods) {
  napi_value prototype = nullptr;
  napi_status status = napi_get_named_property(env, js_class, "prototype", &prototype);
  if (status != napi_ok) return status;
  return napi_define_properties(env, prototype, methods.size(), methods.data());
}

}  // namespace

void ExportRegistry::defineClasses(napi_env env, napi_value exports) {
  RegistryGuard lock(classes_lock_);
  for (const ClassExport& entry : classes_) {
    napi_callback constructor = nullptr;
    Vector<napi_property_descriptor> statics;
    Vector<napi_property_descriptor> methods;
    for (const ClassMember& member : entry.members) {
      switch (member.kind) {
        case MemberKind::Constructor:
          constructor = member.callback;
          break;
        case MemberKind::StaticMethod:
          statics.push_back(methodDescriptor(member));
          break;
        case MemberKind::Method:
          methods.push_back(methodDescriptor(member));
          break;
      }
    }
    napi_value js_class = nullptr;
    napi_status status = napi_define_class(env, entry.js_name, std::strlen(entry.js_name),
                                           constructor, nullptr, statics.size(), statics.data(),
                                           &js_class);
    if (status == napi_ok) status = defineInstanceMethods(env, js_class, methods);
    if (status != napi_ok) {
      throwStatus(env, status, classMessage(entry));
      continue;
    }
    status = napi_set_named_property(env, exports, entry.js_name, js_class);
    if (status != napi_ok) throwStatus(env, status, classMessage(entry));
  }
}

}  // namespace blakekit

// The module entry: napi_register_module_v1, or for WebAssembly napi_register_wasm_v1, the name
// emnapi calls (node_api.h's NAPI_MODULE_INITIALIZER).
extern "C" NAPI_MODULE_EXPORT napi_value NAPI_MODULE_INITIALIZER(napi_env env, napi_value exports) {
  using blakekit::ExportRegistry;
  blakekit::pinThisModule();
  blakekit::passFirstLoadGate();
  ExportRegistry::instance().defineFunctions(env, exports);
  ExportRegistry::instance().defineClasses(env, exports);
  blakekit::first_load_done.store(true, std::memory_order_release);
  return exports;
}
