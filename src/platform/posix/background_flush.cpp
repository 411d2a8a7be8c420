#include "platform/posix/background_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/owned_fd.h"

namespace dorv::platform {

namespace {

// Files waiting for a flush, at most this many; past it the caller starts
// the write-back itself.
constexpr std::size_t kWaiting = 8;

struct Waiting {
  posix::OwnedFd fd;  // the flush's own handle
  dev_t dev;
  ino_t ino;
};

// Lives as long as the program (never destroyed: a flush may still run as
// it ends). The thread starts with the first flush and leaves when idle.
struct Flusher {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Waiting> queue;
  bool running = false;

  void loop() {
    std::unique_lock lk(m);
    for (;;) {
      if (queue.empty() && !cv.wait_for(lk, std::chrono::seconds(10), [this] { return !queue.empty(); })) break;
      Waiting w = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      // Its result is for the writer's own flush to report.
      ::fdatasync(w.fd.get());
      w.fd.reset();
      lk.lock();
    }
    running = false;
  }
};

Flusher& flusher() {
  static Flusher* f = new Flusher;
  return *f;
}

}  // namespace

bool flush_in_background(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  Flusher& f = flusher();
  {
    std::lock_guard lk(f.m);
    for (const Waiting& w : f.queue)
      if (w.dev == st.st_dev && w.ino == st.st_ino) return true;
    if (f.queue.size() >= kWaiting) return false;
  }
  // A handle of its own: a write error that the flush meets is then told to
  // each handle's next flush, this one's and the writer's alike.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  posix::OwnedFd own(::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!own) return false;
  struct stat same {};
  if (::fstat(own.get(), &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) return false;
  std::lock_guard lk(f.m);
  if (f.queue.size() >= kWaiting) return false;
  if (!f.running) {
    try {
      std::thread([&f] { f.loop(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    f.running = true;
  }
  f.queue.push_back({std::move(own), st.st_dev, st.st_ino});
  f.cv.notify_one();
  return true;
}

}  // namespace dorv::platform
