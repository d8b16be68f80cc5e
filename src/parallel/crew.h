// The process's helper threads, shared by every job of every environment that loads the addon:
// started as jobs first ask for them (starting a thread costs tens of microseconds here, as much
// as hashing 200 KiB), then kept, asleep while there is nothing to take. Jobs that run at the
// same time share them, so the threads of the process stay at the most one job asked for. Beside
// them, up to kJobThreads job threads run the addon's calls, each from start to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

namespace blakekit::parallel {

// The one T of the process, made on first use and never destroyed: threads sleep in it until the
// process ends, and exit handlers use it, after a static destructor would have pulled its locks
// out from under them. T befriends this template when its constructor is private.
template <class T>
T& neverDestroyed() noexcept {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T();
  return *object;
}

// The most threads one task runs on, its caller's included.
inline constexpr unsigned kMaxThreads = 256;

// Whether a task is asked to stop: by its caller's stop word (null: none), which lives in memory
// others write (JavaScript's Atomics.store, through shared memory) and is only read here; or by
// the addon's own flag of the call (null: none), set when the environment that made the call, or
// the process, goes away.
inline bool stopAsked(const std::int32_t* stop_word, const std::atomic<bool>* stop_flag) noexcept {
  if (stop_flag != nullptr && stop_flag->load(std::memory_order_relaxed)) return true;
  if (stop_word == nullptr) return false;
  return std::atomic_ref<std::int32_t>(*const_cast<std::int32_t*>(stop_word))
             .load(std::memory_order_relaxed) != 0;
}

// Work that several threads take from at once: pieces of one input, files of a list.
class CrewTask {
 public:
  // Whether there is anything left to take (read without the crew's lock: a hint).
  virtual bool workLeft() const noexcept = 0;
  // Takes work on the calling thread until none is left or the task fails; false when this
  // thread could not get what it needs to work (a window), so it took nothing. The task must
  // tell by itself whether all its work got done.
  virtual bool help() noexcept = 0;

 protected:
  ~CrewTask() = default;

 private:
  friend class HelperCrew;
  // Helper threads on the task now, and the most it takes (both under the crew's lock).
  unsigned helpers_ = 0;
  unsigned helper_limit_ = 0;
};

// Runs `task` on the calling thread and on up to `helpers` of the crew's threads, and returns once
// no thread is on it any more. A thread whose help() fails closes the task to further helpers.
void runOnCrew(CrewTask& task, unsigned helpers) noexcept;

// The most jobs (below) that run at once: each job's own thread hashes too, and more jobs than
// this at once would only share the same cores (as many as libuv's pool has threads by default).
inline constexpr unsigned kJobThreads = 4;

// Work run from start to end on a thread the crew keeps for it: the addon's calls (calls.h). Not
// on libuv's pool, where Node-API's async work runs: process.exit joins that pool, and the
// teardown of a worker waits for every work it queued there, both for as long as a hash runs. A
// job's thread runs its task with helpers of the crew (runOnCrew).
class CrewJob {
 public:
  virtual void run() noexcept = 0;

 protected:
  ~CrewJob() = default;
};

// Queues `job` for one of the job threads, started as jobs first need them (at most kJobThreads)
// and then kept; false when there is none and none can be started: the job never runs.
bool startJob(CrewJob& job) noexcept;

// Takes `job` off the queue if no thread has begun it: true when it will never run.
bool withdrawJob(CrewJob& job) noexcept;

}  // namespace blakekit::parallel
