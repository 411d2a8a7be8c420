#pragma once
// A value behind a lock that remembers a holder that failed while holding it.
// Callers wait for the lock (the exit only for a while); a broken lock is
// reported, never refused because another thread holds it. Commands turn a broken lock into "busy"
// (or a neutral answer where their rules say so).
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace dorv {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lk_(g.m_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Guarded& g, std::unique_lock<std::timed_mutex> held)
        : g_(&g), lk_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& o) noexcept = default;
    ~Lock() {
      if (g_ && lk_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->broken_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::timed_mutex> lk_;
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
  // limit.
  std::optional<Lock> lock_within(std::chrono::milliseconds limit) {
    std::unique_lock<std::timed_mutex> held(m_, limit);
    if (!held.owns_lock() || broken_) return std::nullopt;
    return std::optional<Lock>(Lock(*this, std::move(held)));
  }

  // Marks the lock broken, as a failed holder would; for tests of the
  // broken-lock answers.
  void break_lock() {
    std::lock_guard<std::timed_mutex> lk(m_);
    broken_ = true;
  }

 private:
  std::timed_mutex m_;
  bool broken_ = false;
  T value_{};
};

}  // namespace dorv
