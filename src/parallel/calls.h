// The addon's calls while they are in flight (addon.cc): each is made on the JS thread, runs on a
// job thread of the crew (crew.h) and is settled back on the JS thread.
//
// Not a Node-API async work: its execute would run on a thread of libuv's pool, and both ways an
// environment ends wait for such a work to return before any hook of the addon runs. The teardown
// of a worker (worker.terminate, process.exit in the worker) first waits for every async work the
// environment queued, and only then runs its cleanup hooks and finalizers; process.exit on the
// main thread joins libuv's pool before the exit handlers. A hash in flight would hold either up
// for as long as it runs (26 s for a file of 64 GiB). So each environment's calls are settled
// through one threadsafe function, whose finalizer (run early in the teardown, as there is no work
// to wait for) stops every call of the environment still in flight, waits the milliseconds their
// threads take to leave it, and lets go of them unsettled; and an exit handler of the addon does
// the same for the calls of every environment when the process exits.
//
// The promise of a call is made with the Promise constructor and settled through its resolving
// functions, held by references: a call let go of unsettled frees them. (A napi_deferred can only
// be freed by settling it, which an environment going away no longer allows.)
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstddef>

#include "frame/result.h"
#include "parallel/crew.h"

namespace blakekit::parallel {

// One environment's calls in flight, and what settles them (calls.cc).
struct EnvCalls;

// One call of the addon. Made with newNative on the JS thread and handed to startCall, which owns
// it from then on: it is deleted on the JS thread once settled, or when its environment goes away.
class Call : public CrewJob {
 public:
  virtual ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Set when the call's environment, or the process, goes away: the work stops at its next step.
  const std::atomic<bool>* stopFlag() const noexcept { return &stop_; }

  // Keeps `value` alive until the call is let go of, as held(env, i) for the i-th one (at most
  // kHeld of them).
  static constexpr std::size_t kHeld = 2;
  Status hold(napi_env env, napi_value value);
  napi_value held(napi_env env, std::size_t index) const;

 protected:
  Call() = default;

 private:
  friend class CallBook;

  // The work, on a job thread: no Node-API.
  virtual void work() noexcept = 0;
  // On the JS thread once the work is done: the value the promise settles with, resolved or (when
  // `resolved` is left false) rejected; null when the environment cannot make it.
  virtual napi_value outcome(napi_env env, bool& resolved) = 0;

  void run() noexcept final;

  std::atomic<bool> stop_{false};
  napi_ref held_[kHeld] = {};
  std::size_t held_count_ = 0;
  napi_ref resolve_ = nullptr;
  napi_ref reject_ = nullptr;
  EnvCalls* owner_ = nullptr;
  // Under the calls' lock (calls.cc):
  // - the job thread is done with the call (or it was taken off the queue before it began);
  bool finished_ = false;
  // - nothing will settle it, its environment or the process is going away;
  bool abandoned_ = false;
  // - its place among its environment's calls.
  Call* previous_ = nullptr;
  Call* next_ = nullptr;
};

// Once in each environment, as the addon is loaded there: where its calls are kept. Throws and
// returns null when the environment cannot give what that needs.
EnvCalls* prepareCalls(napi_env env);

// Starts `call` (see Call): its promise; or the error, the call being deleted.
Result<napi_value> startCall(napi_env env, EnvCalls& calls, Call* call);

// Lets go of a call that is not to be started: the values it holds, and the call.
void dropCall(napi_env env, Call* call) noexcept;

}  // namespace blakekit::parallel
