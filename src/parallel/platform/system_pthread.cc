// The parallel addon's system calls that every POSIX system makes alike (system.h): threads, and
// opening and closing files. Built beside system_linux.cc or system_posix.cc, which have the rest.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "frame/memory.h"
#include "parallel/platform/system.h"

namespace blakekit::parallel {
namespace {

struct ThreadStart {
  ThreadMain main;
  void* argument;
};

void* threadTrampoline(void* start_block) {
  const ThreadStart start = *static_cast<ThreadStart*>(start_block);
  freeBlock(start_block);
  start.main(start.argument);
  return nullptr;
}

}  // namespace

bool startDetachedThread(ThreadMain main, void* argument) noexcept {
  auto* start = static_cast<ThreadStart*>(allocAligned(sizeof(ThreadStart), alignof(ThreadStart)));
  if (start == nullptr) return false;
  *start = ThreadStart{main, argument};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    freeBlock(start);
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, threadTrampoline, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) freeBlock(start);
  return failed == 0;
}

int openForReading(const char* path) noexcept {
  int fd;
  do {
    // Not blocking all the same: the path may have been replaced by a FIFO since it was looked at.
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeFile(int fd) noexcept { close(fd); }

}  // namespace blakekit::parallel
