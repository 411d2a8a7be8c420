#pragma once
// Putting a verified update package in place of the running program, and
// starting the program again.
// What each system does here: the README's "Windows and Linux" table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "base/result.h"

namespace dorv::platform {

// Proves that the package, written out as the program it will be, starts on
// this machine; a failure keeps it from being installed.
using StartCheck = std::function<Result<void>(const std::filesystem::path& program)>;

class SelfInstaller {
 public:
  virtual ~SelfInstaller() = default;
  // Work to do right before the program ends for its restart (stopping child
  // processes), and work that undoes it when the restart failed and the
  // program goes on. Set once by start-up.
  virtual void set_before_restart(std::function<void()> step) = 0;
  virtual void set_after_failed_restart(std::function<void()> step) = 0;
  // Writes the package out ready to run, has the check run on it, and only
  // when it passes puts it in place of the program. Fails with the check's
  // or the system's text and leaves the running program as it was.
  virtual Result<void> install(std::span<const std::uint8_t> package, const StartCheck& check) = 0;
  // Runs the before-restart step, then starts the installed program in place
  // of this one. Returns only when that failed, after the undoing step.
  virtual Result<void> restart() = 0;
};

}  // namespace dorv::platform
