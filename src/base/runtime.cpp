#include "base/runtime.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace dorv {

Runtime::~Runtime() {
  std::unique_lock lk(m_);
  stop_ = true;
  cv_.notify_all();
  // Threads are detached; wait until each has finished its work and left.
  cv_.wait(lk, [this] { return threads_ == 0; });
}

bool Runtime::spawn(std::function<void()> task, std::size_t held_bytes) {
  {
    std::lock_guard lk(m_);
    if (tasks_ >= limits_.tasks || held_bytes > limits_.task_bytes - task_bytes_) return false;
    ++tasks_;
    task_bytes_ += held_bytes;
  }
  auto counted = [this, task = std::move(task), held_bytes] {
    task();
    std::lock_guard lk(m_);
    --tasks_;
    task_bytes_ -= held_bytes;
  };
  if (run(std::move(counted))) return true;
  std::lock_guard lk(m_);
  --tasks_;
  task_bytes_ -= held_bytes;
  return false;
}

bool Runtime::run(std::function<void()> job) {
  std::lock_guard lk(m_);
  // Every queued job needs an idle thread of its own, or a new one.
  if (jobs_.size() < idle_) {
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }
  if (threads_ >= limits_.threads) return false;
  try {
    std::thread([this] { loop(); }).detach();
  } catch (const std::system_error&) {
    return false;  // the system has no thread to give
  }
  ++threads_;
  jobs_.push_back(std::move(job));
  return true;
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
