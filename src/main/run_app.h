#pragma once
// The body of the program's entry point.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace dorv {

struct StartHooks {
  // Connects to the display once this copy knows it is the first.
  std::function<Result<void>()> init_display;
  // Gives the desktop what the context carries (the window icon, ...).
  std::function<void(const struct AppContext&)> apply_context;
};

// Assembles the application, builds its context on a thread with an 8 MiB
// stack, and runs the event loop until the main window closes; then ends the
// process with the loop's exit code. A second copy returns 0 after handing
// over its launch.
int run_app(platform::Platform& platform, const std::vector<std::string>& args, const StartHooks& hooks);

}  // namespace dorv
