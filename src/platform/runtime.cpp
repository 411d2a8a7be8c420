#include "platform/runtime.h"

#include <chrono>
#include <thread>

namespace dorv {

Runtime::~Runtime() {
  std::unique_lock lk(m_);
  stop_ = true;
  cv_.notify_all();
  // Threads are detached; wait until each has finished its work and left.
  cv_.wait(lk, [this] { return threads_ == 0; });
}

void Runtime::run(std::function<void()> job) {
  std::lock_guard lk(m_);
  jobs_.push_back(std::move(job));
  // Every queued job needs an idle thread of its own, or a new one.
  if (jobs_.size() <= idle_) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { loop(); }).detach();
}

void Runtime::loop() {
  std::unique_lock lk(m_);
  for (;;) {
    if (jobs_.empty()) {
      if (stop_) break;
      ++idle_;
      bool woke = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (!woke || jobs_.empty()) break;  // idle too long, or stopping
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
  --threads_;
  cv_.notify_all();
}

}  // namespace dorv
