// The native objects this copy of the module has bound in one environment, so that a method call
// can recognise its receiver without asking the host for the type tag (about 90 ns of every call).
// A pointer napi_unwrap hands back is looked up here before anything is read through it: one that
// is found was made by this copy and is still bound; one that is not (an object of another addon,
// or of another copy of the module) goes on to the type-tag check as before.
//
// One table per environment, kept as the environment's instance data, touched only on that
// environment's thread (calls and finalizers alike), so it needs no lock. Every wrap whose
// finalizer will be told of the table holds it (hold, and drop in the finalizer), and the host
// tears an environment down in an order of its own: the table is freed when the environment has
// let go of it and no holder is left, whichever comes last.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>

namespace blakekit {

struct NativeClass;

class BoundObjects {
 public:
  // Made and freed only by the class itself (forEnvironment, and when the last holder lets go).
  BoundObjects() noexcept = default;
  ~BoundObjects();
  BoundObjects(const BoundObjects&) = delete;
  BoundObjects& operator=(const BoundObjects&) = delete;

  // The environment's table, made and registered as its instance data on the first call; null if
  // that failed (lookups then always miss, and every call takes the type-tag path).
  static BoundObjects* forEnvironment(napi_env env) noexcept;
  // The table the environment holds, or null; never makes one.
  static BoundObjects* of(napi_env env) noexcept;

  // A wrap that will name this table to its finalizer holds it until then.
  void hold() noexcept { ++holders_; }
  void drop() noexcept;
  // Records a bound object. Does nothing when the table cannot grow: the object is then simply
  // not found, which costs speed, not safety.
  void insert(const void* native, const NativeClass* native_class) noexcept;
  // The class `native` was bound with, or null if it is not in the table.
  const NativeClass* classOf(const void* native) const noexcept;
  // Takes `native` out if it is in; a finalizer calls it, then drop().
  void erase(const void* native) noexcept;

 private:
  struct Slot {
    const void* native;
    const NativeClass* native_class;
  };

  static void releaseFromEnvironment(napi_env env, void* data, void* hint);
  std::size_t home(const void* native) const noexcept;
  bool grow() noexcept;
  void removeAt(std::size_t index) noexcept;
  void freeIfUnused() noexcept;

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t count_ = 0;
  std::size_t holders_ = 0;
  bool held_by_environment_ = true;
};

}  // namespace blakekit
