#include "platform/runtime.h"

#include <chrono>

namespace dorv {

Runtime::Runtime(std::size_t task_workers) {
  if (task_workers == 0) task_workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < task_workers; ++i) workers_.emplace_back([this] { task_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& t : workers_) t.join();
  // Blocking threads are detached; wait until each has left.
  std::unique_lock lk(m_);
  blocking_cv_.wait(lk, [this] { return blocking_threads_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::task_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Runtime::run_blocking(std::function<void()> job) {
  std::lock_guard lk(m_);
  blocking_.push_back(std::move(job));
  // Every queued job needs an idle thread of its own, or a new one.
  if (blocking_.size() <= blocking_idle_) {
    blocking_cv_.notify_all();
    return;
  }
  ++blocking_threads_;
  std::thread([this] { blocking_loop(); }).detach();
}

void Runtime::blocking_loop() {
  std::unique_lock lk(m_);
  for (;;) {
    if (blocking_.empty()) {
      ++blocking_idle_;
      bool woke = blocking_cv_.wait_for(lk, std::chrono::seconds(10),
                                        [this] { return stop_ || !blocking_.empty(); });
      --blocking_idle_;
      if (!woke || blocking_.empty()) break;  // idle too long, or stopping
    }
    auto job = std::move(blocking_.front());
    blocking_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
  --blocking_threads_;
  blocking_cv_.notify_all();
}

}  // namespace dorv
