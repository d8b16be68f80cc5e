#include "parallel/crew.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "frame/memory.h"
#include "parallel/platform/system.h"

namespace blakekit::parallel {

// Made once and never destroyed: its threads sleep in it until the process ends, and a static
// destructor run at exit would pull the lock out from under them.
class HelperCrew {
 public:
  static HelperCrew& instance() noexcept { return neverDestroyed<HelperCrew>(); }

  void run(CrewTask& task, unsigned helpers) noexcept {
    {
      std::lock_guard<std::mutex> hold(lock_);
      startThreads(helpers);
      task.helper_limit_ = helpers;
      tasks_.push_back(&task);
    }
    if (helpers != 0) wake_.notify_all();
    task.help();
    std::unique_lock<std::mutex> hold(lock_);
    // No helper joins once the task is off the list; those on it finish what they took.
    tasks_.erase(std::find(tasks_.begin(), tasks_.end(), &task));
    left_.wait(hold, [&] { return task.helpers_ == 0; });
  }

 private:
  template <class T>
  friend T& parallel::neverDestroyed() noexcept;
  HelperCrew() = default;

  static void threadMain(void* crew) { static_cast<HelperCrew*>(crew)->helpLoop(); }

  // Called with the lock held. A thread that cannot be started is one helper fewer.
  void startThreads(unsigned wanted) noexcept {
    while (threads_ < wanted) {
      if (!startDetachedThread(threadMain, this)) return;
      ++threads_;
    }
  }

  // A task with work left and room for one more helper, or null. Called with the lock held.
  CrewTask* taskToHelp() noexcept {
    for (CrewTask* task : tasks_) {
      if (task->helpers_ < task->helper_limit_ && task->workLeft()) return task;
    }
    return nullptr;
  }

  void helpLoop() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      CrewTask* task = taskToHelp();
      if (task == nullptr) {
        wake_.wait(hold);
        continue;
      }
      ++task->helpers_;
      hold.unlock();
      const bool helped = task->help();
      hold.lock();
      --task->helpers_;
      // A thread that cannot get what it needs takes none, and the next would fare no better:
      // the task keeps the helpers it has.
      if (!helped) task->helper_limit_ = task->helpers_;
      // The task's owner cannot go on (and free it) before this thread lets go of the lock.
      if (task->helpers_ == 0) left_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable left_;
  Vector<CrewTask*> tasks_;
  unsigned threads_ = 0;
};

void runOnCrew(CrewTask& task, unsigned helpers) noexcept { HelperCrew::instance().run(task, helpers); }

namespace {

// The threads that run jobs, in the order they came, each to its end; made once and never
// destroyed, as the crew.
class JobThreads {
 public:
  static JobThreads& instance() noexcept { return neverDestroyed<JobThreads>(); }

  bool start(CrewJob& job) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    // One more thread when every idle one has a job waiting already.
    if (queue_.size() >= idle_ && threads_ < kJobThreads) startThread();
    if (threads_ == 0) return false;
    queue_.push_back(&job);
    wake_.notify_one();
    return true;
  }

  bool withdraw(CrewJob& job) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    const auto place = std::find(queue_.begin(), queue_.end(), &job);
    if (place == queue_.end()) return false;
    queue_.erase(place);
    return true;
  }

 private:
  template <class T>
  friend T& parallel::neverDestroyed() noexcept;
  JobThreads() = default;

  static void threadMain(void* threads) { static_cast<JobThreads*>(threads)->runLoop(); }

  // Called with the lock held. A thread that cannot be started leaves the jobs to the others.
  void startThread() noexcept {
    if (startDetachedThread(threadMain, this)) ++threads_;
  }

  void runLoop() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        wake_.wait(hold);
        --idle_;
        continue;
      }
      CrewJob* job = queue_.front();
      queue_.erase(queue_.begin());
      hold.unlock();
      // The job may be gone once run() returns: it is not touched again.
      job->run();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  Vector<CrewJob*> queue_;
  std::size_t idle_ = 0;
  unsigned threads_ = 0;
};

}  // namespace

bool startJob(CrewJob& job) noexcept { return JobThreads::instance().start(job); }

bool withdrawJob(CrewJob& job) noexcept { return JobThreads::instance().withdraw(job); }

}  // namespace blakekit::parallel
