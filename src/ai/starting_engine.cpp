/*
 * Keeps the child being started under its own mutex, so close can terminate it without the engine
 * lock; once closed, hold refuses until reopen.
 */
#include "ai/ai_state.h"

namespace dorv::ai {

bool StartingEngine::hold(std::shared_ptr<platform::Child> child) {
  std::lock_guard lk(m_);
  if (closed_) return false;
  child_ = std::move(child);
  return true;
}

void StartingEngine::release() {
  std::lock_guard lk(m_);
  child_.reset();
}

bool StartingEngine::closed() {
  std::lock_guard lk(m_);
  return closed_;
}

void StartingEngine::close() {
  std::lock_guard lk(m_);
  closed_ = true;
  if (child_) (void)child_->terminate();
  child_.reset();
}

void StartingEngine::reopen() {
  std::lock_guard lk(m_);
  closed_ = false;
}

}  // namespace dorv::ai
