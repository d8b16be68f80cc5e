// The process-wide table of everything the module exports, filled by static initialisers while
// the library loads and walked by napi_register_module_v1 in every environment that loads it.
//
// A translation unit registers its exports with a file-scope object:
//   const ExportRegistration kRegistration = [] {
//     registerClass("Blake2bHasher", "Blake2BHasher", {...members...});
//   };
// The registry itself is constructed on first use (a function-local static), so a registration
// in any translation unit can reach it regardless of initialisation order across files.
#pragma once

#include <node_api.h>

#include <initializer_list>
#include <mutex>
#include <string_view>

#include "frame/memory.h"

namespace blakekit {

enum class MemberKind { Constructor, Method, StaticMethod };

// Node-API property attribute bits of the members: instance methods and the constructor are
// writable, enumerable and configurable (7); static methods carry the static bit alone (1024),
// which makes them read-only, not enumerable and not configurable.
inline constexpr napi_property_attributes kMethodAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
inline constexpr napi_property_attributes kStaticAttributes = napi_static;

struct ClassMember {
  const char* name;
  MemberKind kind;
  napi_property_attributes attributes;
  napi_callback callback;
};

inline constexpr ClassMember constructorMember(napi_callback callback) {
  return {"constructor", MemberKind::Constructor, kMethodAttributes, callback};
}
inline constexpr ClassMember methodMember(const char* name, napi_callback callback) {
  return {name, MemberKind::Method, kMethodAttributes, callback};
}
inline constexpr ClassMember staticMember(const char* name, napi_callback callback) {
  return {name, MemberKind::StaticMethod, kStaticAttributes, callback};
}

struct FunctionExport {
  const char* js_name;
  const char* native_name;  // carried by the registration-failure message
  napi_callback body;
};

struct ClassExport {
  const char* native_name;  // the key
  const char* js_name;
  Vector<ClassMember> members;
};

// The registry's lock. libc++ for wasm32-wasi has no threads (and no std::mutex): there a module
// instance runs on one thread, and the lock is a no-op.
#if defined(_LIBCPP_HAS_NO_THREADS)
class RegistryLock {
 public:
  void lock() noexcept {}
  void unlock() noexcept {}
};
#else
using RegistryLock = std::mutex;
#endif

// Holds a RegistryLock for a scope (std::lock_guard is missing where the threads are).
class RegistryGuard {
 public:
  explicit RegistryGuard(RegistryLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;
  ~RegistryGuard() { lock_.unlock(); }

 private:
  RegistryLock& lock_;
};

class ExportRegistry {
 public:
  static ExportRegistry& instance();

  void registerFunction(const char* js_name, const char* native_name, napi_callback body);
  // Finds the class by native struct name or creates it, sets its JS name (a later registration
  // overwrites an earlier one) and appends the members in the given order.
  void registerClass(const char* native_name, const char* js_name,
                     std::initializer_list<ClassMember> members);

  // The walk of the module entry: functions first, in table order, then every class.
  void defineFunctions(napi_env env, napi_value exports);
  void defineClasses(napi_env env, napi_value exports);

 private:
  ExportRegistry() = default;

  RegistryLock functions_lock_;
  Vector<FunctionExport> functions_;
  RegistryLock classes_lock_;
  Vector<ClassExport> classes_;
};

inline void registerFunction(const char* js_name, const char* native_name, napi_callback body) {
  ExportRegistry::instance().registerFunction(js_name, native_name, body);
}
inline void registerClass(const char* native_name, const char* js_name,
                          std::initializer_list<ClassMember> members = {}) {
  ExportRegistry::instance().registerClass(native_name, js_name, members);
}

// Runs a registration while the library loads.
struct ExportRegistration {
  template <class Register>
  ExportRegistration(Register registration) {
    registration();
  }
};

}  // namespace blakekit
