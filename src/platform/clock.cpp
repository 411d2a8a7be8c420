/*
 * Provides one process-wide Clock: a function-local static that reads std::chrono::steady_clock
 * and sleeps by blocking the calling thread.
 */
#include "platform/clock.h"

#include <thread>

namespace dorv::platform {

namespace {

class SteadyClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::microseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock c;
  return c;
}

}  // namespace dorv::platform
