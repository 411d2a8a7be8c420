#pragma once
// The monotonic clock that deadlines are measured on, and waiting on it.
#include <chrono>

namespace dorv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::microseconds d) = 0;
};

// The system's steady clock.
Clock& system_clock();

}  // namespace dorv::platform
