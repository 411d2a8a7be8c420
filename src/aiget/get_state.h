#pragma once
// The AI pack download's managed state. Each part sits in its own cell, so
// the status poll never waits for the download thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/guarded.h"

namespace dorv::aiget {

struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0: not yet known
  bool paused = false;
};

struct Get {
  Guarded<Progress> progress;
  std::atomic<bool> running{false};
  std::atomic<bool> again{false};
  Guarded<std::string> error;  // the last error text; empty when none
  std::mutex gate;             // taken before the error lock, never after
};

}  // namespace dorv::aiget
