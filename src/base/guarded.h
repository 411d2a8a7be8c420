#pragma once
// A value behind a lock that remembers a holder that failed while holding it.
// Callers always wait for the lock; a broken lock is reported, never refused
// because another thread holds it. Commands turn a broken lock into "busy"
// (or a neutral answer where their rules say so).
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
