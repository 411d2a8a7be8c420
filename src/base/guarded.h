#pragma once
// A value behind a lock that remembers a holder that failed while holding it.
// Callers wait for the lock (the exit only for a while); a broken lock is
// reported, never refused because another thread holds it. Commands turn a broken lock into "busy"
// (or a neutral answer where their rules say so).
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace dorv {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lk_(g.m_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Guarded& g, std::unique_lock<std::mutex> held)
        : g_(&g), lk_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& o) noexcept = default;
    ~Lock() {
      if (g_ && lk_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->broken_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  // The held value, or nothing when an earlier holder left the lock broken.
  std::optional<Lock> lock() {
    Lock l(*this);
    if (broken_) return std::nullopt;
    return std::optional<Lock>(std::move(l));
  }

  // As lock(), but nothing either when the holder has not let go within the
  // limit. It asks again every millisecond rather than waiting on a timed
  // lock: GCC 12's ThreadSanitizer does not see pthread_mutex_clocklock,
  // which the timed wait uses, and takes every later unlock for a fault;
  // the wait is short and rare (the exit).
  std::optional<Lock> lock_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> held(m_, std::try_to_lock);
    while (!held.owns_lock() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      held.try_lock();
    }
    if (!held.owns_lock() || broken_) return std::nullopt;
    return std::optional<Lock>(Lock(*this, std::move(held)));
  }

  // Marks the lock broken, as a failed holder would; for tests of the
  // broken-lock answers.
  void break_lock() {
    std::lock_guard<std::mutex> lk(m_);
    broken_ = true;
  }

 private:
  std::mutex m_;
  bool broken_ = false;
  T value_{};
};

}  // namespace dorv
