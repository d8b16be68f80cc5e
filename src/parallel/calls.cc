#include "parallel/calls.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "frame/memory.h"

namespace blakekit::parallel {

struct EnvCalls {
  // Takes finished calls to the JS thread; referenced (keeping the event loop alive) only while
  // calls are in flight. Its finalizer is the environment's end.
  napi_threadsafe_function settle = nullptr;
  napi_ref promise_constructor = nullptr;
  napi_ref take_resolvers = nullptr;
  // The call whose promise is being made: the executor gives it the resolving functions.
  Call* making = nullptr;
  // Calls started and not yet settled (JS thread).
  unsigned in_flight = 0;
  // Under the calls' lock: the calls not yet let go of, and this environment's place among the
  // process's.
  Call* first = nullptr;
  EnvCalls* previous = nullptr;
  EnvCalls* next = nullptr;
};

// Every environment's calls, and the lock their threads and environments take turns under. Made
// once and never destroyed: the exit handler and the job threads use it while the process exits.
class CallBook {
 public:
  static CallBook& instance() noexcept { return neverDestroyed<CallBook>(); }

  EnvCalls* prepare(napi_env env);
  Result<napi_value> start(napi_env env, EnvCalls& calls, Call* call);

  // The end of a call's work, on its job thread.
  void finish(Call& call) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    call.finished_ = true;
    if (call.abandoned_) {
      left_.notify_all();
      return;
    }
    // Never blocks (the queue has no limit). A function already closing takes nothing: its
    // environment is going away, and its finalizer lets go of the call.
    napi_call_threadsafe_function(call.owner_->settle, &call, napi_tsfn_nonblocking);
  }

 private:
  template <class T>
  friend T& parallel::neverDestroyed() noexcept;
  CallBook() = default;

  // The threadsafe function's three callbacks, on the JS thread.
  static void settleCall(napi_env env, napi_value, void* context, void* data);
  static void letGoOfCalls(napi_env env, void* data, void*);
  static napi_value takeResolvers(napi_env env, napi_callback_info info);
  // The exit handler: every environment's calls stopped, their threads out of them.
  static void stopEveryCall() noexcept;

  void enter(EnvCalls& calls, Call& call) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    call.owner_ = &calls;
    call.next_ = calls.first;
    if (calls.first != nullptr) calls.first->previous_ = &call;
    calls.first = &call;
  }
  void leave(Call& call) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    unlink(call);
  }
  // Called with the lock held.
  static void unlink(Call& call) noexcept {
    if (call.previous_ != nullptr) call.previous_->next_ = call.next_;
    else call.owner_->first = call.next_;
    if (call.next_ != nullptr) call.next_->previous_ = call.previous_;
    call.previous_ = call.next_ = nullptr;
  }

  // Marks the calls of `calls` (or of every environment, when null) abandoned and stopped, takes
  // those not begun off the queue, and waits until no job thread is in any. Called with the lock.
  void stopCalls(EnvCalls* calls, std::unique_lock<std::mutex>& hold) noexcept {
    const auto each_call = [&](auto&& action) {
      for (EnvCalls* env = calls != nullptr ? calls : first_; env != nullptr; env = calls != nullptr ? nullptr : env->next) {
        for (Call* call = env->first; call != nullptr; call = call->next_) action(*call);
      }
    };
    each_call([](Call& call) {
      call.abandoned_ = true;
      call.stop_.store(true, std::memory_order_relaxed);
      if (!call.finished_ && withdrawJob(call)) call.finished_ = true;
    });
    left_.wait(hold, [&] {
      bool all = true;
      each_call([&](Call& call) { all = all && call.finished_; });
      return all;
    });
  }

  friend void dropCall(napi_env env, Call* call) noexcept;

  static void release(napi_env env, Call* call) noexcept {
    for (std::size_t i = 0; i < call->held_count_; ++i) napi_delete_reference(env, call->held_[i]);
    if (call->resolve_ != nullptr) napi_delete_reference(env, call->resolve_);
    if (call->reject_ != nullptr) napi_delete_reference(env, call->reject_);
    deleteNative(call);
  }

  static napi_status makePromise(napi_env env, EnvCalls& calls, Call& call, napi_value* promise) {
    napi_value constructor = nullptr;
    napi_value executor = nullptr;
    napi_status status = napi_get_reference_value(env, calls.promise_constructor, &constructor);
    if (status == napi_ok) status = napi_get_reference_value(env, calls.take_resolvers, &executor);
    if (status == napi_ok) {
      calls.making = &call;
      status = napi_new_instance(env, constructor, 1, &executor, promise);
      calls.making = nullptr;
    }
    if (status == napi_ok && (call.resolve_ == nullptr || call.reject_ == nullptr)) status = napi_generic_failure;
    return status;
  }

  std::mutex lock_;
  // Signalled when a job thread leaves an abandoned call.
  std::condition_variable left_;
  EnvCalls* first_ = nullptr;
};

void Call::run() noexcept {
  work();
  CallBook::instance().finish(*this);
}

Status Call::hold(napi_env env, napi_value value) {
  if (held_count_ == kHeld) return addonError(ErrorStatus::GenericFailure, "A call holds too many values");
  const napi_status status = napi_create_reference(env, value, 1, &held_[held_count_]);
  if (status != napi_ok) return addonError(status, "Failed to hold an argument of the call");
  ++held_count_;
  return done();
}

napi_value Call::held(napi_env env, std::size_t index) const {
  napi_value value = nullptr;
  if (index >= held_count_ || napi_get_reference_value(env, held_[index], &value) != napi_ok) return nullptr;
  return value;
}

void CallBook::settleCall(napi_env env, napi_value, void* context, void* data) {
  // No environment: it is going away, and its finalizer has let go of every call.
  if (env == nullptr) return;
  auto& calls = *static_cast<EnvCalls*>(context);
  auto* call = static_cast<Call*>(data);
  instance().leave(*call);
  bool resolved = false;
  napi_value value = call->outcome(env, resolved);
  napi_value resolver = nullptr;
  napi_value receiver = nullptr;
  if (value != nullptr && napi_get_reference_value(env, resolved ? call->resolve_ : call->reject_, &resolver) == napi_ok &&
      napi_get_undefined(env, &receiver) == napi_ok) {
    // The resolving functions of a promise never throw.
    napi_call_function(env, receiver, resolver, 1, &value, nullptr);
  }
  release(env, call);
  if (--calls.in_flight == 0) napi_unref_threadsafe_function(env, calls.settle);
}

void CallBook::letGoOfCalls(napi_env env, void* data, void*) {
  auto* calls = static_cast<EnvCalls*>(data);
  CallBook& book = instance();
  Call* left = nullptr;
  {
    std::unique_lock<std::mutex> hold(book.lock_);
    book.stopCalls(calls, hold);
    left = std::exchange(calls->first, nullptr);
    if (calls->previous != nullptr) calls->previous->next = calls->next;
    else if (book.first_ == calls) book.first_ = calls->next;
    if (calls->next != nullptr) calls->next->previous = calls->previous;
  }
  while (left != nullptr) release(env, std::exchange(left, left->next_));
  if (calls->promise_constructor != nullptr) napi_delete_reference(env, calls->promise_constructor);
  if (calls->take_resolvers != nullptr) napi_delete_reference(env, calls->take_resolvers);
  deleteNative(calls);
}

napi_value CallBook::takeResolvers(napi_env env, napi_callback_info info) {
  std::size_t count = 2;
  napi_value resolvers[2] = {nullptr, nullptr};
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &count, resolvers, nullptr, &data) != napi_ok || count < 2) return nullptr;
  // Only the promise being made takes them (this function is never seen by JavaScript).
  Call* call = std::exchange(static_cast<EnvCalls*>(data)->making, nullptr);
  if (call == nullptr) return nullptr;
  // A reference not made leaves the call without it, and the call fails.
  if (napi_create_reference(env, resolvers[0], 1, &call->resolve_) == napi_ok) {
    napi_create_reference(env, resolvers[1], 1, &call->reject_);
  }
  return nullptr;
}

void CallBook::stopEveryCall() noexcept {
  CallBook& book = instance();
  std::unique_lock<std::mutex> hold(book.lock_);
  // The calls stay where they are: the environments are not torn down at exit.
  book.stopCalls(nullptr, hold);
}

// The environment's own Promise constructor, that of a promise the host makes: not whatever
// globalThis.Promise is now, which a program may have replaced (with a library's, say).
static napi_status intrinsicPromise(napi_env env, napi_value* constructor) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  napi_value prototype = nullptr;
  napi_value undefined = nullptr;
  napi_status status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) return status;
  // Settled at once, which frees the deferred.
  status = napi_get_undefined(env, &undefined);
  if (status == napi_ok) status = napi_resolve_deferred(env, deferred, undefined);
  if (status == napi_ok) status = napi_get_prototype(env, promise, &prototype);
  if (status == napi_ok) status = napi_get_named_property(env, prototype, "constructor", constructor);
  return status;
}

EnvCalls* CallBook::prepare(napi_env env) {
  auto* calls = newNative<EnvCalls>();
  if (calls == nullptr) {
    napi_throw_error(env, "GenericFailure", "Failed to allocate the calls of the environment");
    return nullptr;
  }
  napi_value constructor = nullptr;
  napi_value executor = nullptr;
  napi_value name = nullptr;
  napi_status status = intrinsicPromise(env, &constructor);
  if (status == napi_ok) status = napi_create_reference(env, constructor, 1, &calls->promise_constructor);
  if (status == napi_ok) status = napi_create_function(env, "takeResolvers", NAPI_AUTO_LENGTH, takeResolvers, calls, &executor);
  if (status == napi_ok) status = napi_create_reference(env, executor, 1, &calls->take_resolvers);
  if (status == napi_ok) status = napi_create_string_utf8(env, "blakekit:blake3-parallel", NAPI_AUTO_LENGTH, &name);
  if (status == napi_ok) {
    status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, calls, letGoOfCalls, calls,
                                             settleCall, &calls->settle);
  }
  if (status != napi_ok) {
    if (calls->promise_constructor != nullptr) napi_delete_reference(env, calls->promise_constructor);
    if (calls->take_resolvers != nullptr) napi_delete_reference(env, calls->take_resolvers);
    deleteNative(calls);
    napi_throw_error(env, "GenericFailure", "Failed to prepare the calls of the environment");
    return nullptr;
  }
  // From here the function's finalizer lets go of `calls`, as the environment goes away.
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls->next = first_;
    if (first_ != nullptr) first_->previous = calls;
    first_ = calls;
  }
  if (napi_unref_threadsafe_function(env, calls->settle) != napi_ok) {
    napi_release_threadsafe_function(calls->settle, napi_tsfn_abort);
    napi_throw_error(env, "GenericFailure", "Failed to prepare the calls of the environment");
    return nullptr;
  }
  // process.exit on the main thread never tears its environment down; libuv's pool is joined, and
  // then the exit handlers run (the crew's threads are not libuv's): there every call still in
  // flight is stopped, before the process's static objects are destroyed.
  // Not on Windows: a DLL's exit handlers run as it is detached, after ExitProcess has ended every
  // other thread, so a job thread in a call would never leave it (and one ended while holding the
  // lock would never let go of it), and the process would hang there. Nothing runs them after.
#if !defined(_WIN32)
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(stopEveryCall); });
#endif
  return calls;
}

Result<napi_value> CallBook::start(napi_env env, EnvCalls& calls, Call* call) {
  napi_value promise = nullptr;
  const napi_status status = makePromise(env, calls, *call, &promise);
  if (status != napi_ok) {
    release(env, call);
    if (status == napi_pending_exception) return pendingException();
    return addonError(status, "Failed to make the promise of the hash");
  }
  enter(calls, *call);
  if (!startJob(*call)) {
    leave(*call);
    release(env, call);
    return addonError(ErrorStatus::GenericFailure, "Failed to start a thread for the hash");
  }
  if (calls.in_flight++ == 0) napi_ref_threadsafe_function(env, calls.settle);
  return promise;
}

EnvCalls* prepareCalls(napi_env env) { return CallBook::instance().prepare(env); }

void dropCall(napi_env env, Call* call) noexcept { CallBook::release(env, call); }

Result<napi_value> startCall(napi_env env, EnvCalls& calls, Call* call) {
  return CallBook::instance().start(env, calls, call);
}

}  // namespace blakekit::parallel
