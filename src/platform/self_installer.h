#pragma once
// Putting a verified update package in place of the running program, and
// starting the program again.
// What each system does here: the README's "Windows and Linux" table.
#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"

namespace dorv::platform {

class SelfInstaller {
 public:
  virtual ~SelfInstaller() = default;
  // Work to do right before the program ends for its restart (stopping child
  // processes). Set once by start-up.
  virtual void set_before_restart(std::function<void()> step) = 0;
  // Fails with the system's text and leaves the running program as it was.
  virtual Result<void> install(std::span<const std::uint8_t> package) = 0;
  // Runs the before-restart step, then starts the installed program in place
  // of this one. Returns only when that failed.
  virtual Result<void> restart() = 0;
};

}  // namespace dorv::platform
