#pragma once
// The program's one window, labelled "main".
#include <memory>

#include "base/app.h"
#include "base/result.h"
#include "platform/window.h"

namespace dorv {

inline constexpr const char* kMainLabel = "main";

// The setup hook: selects the product's row, then creates the main window
// with its two initialization scripts and its policies. Runs once, on the
// main thread, when the event loop is ready.
Result<void> setup_main_window(App& app);

// The main window while it exists; nothing after it closed. Any thread.
std::shared_ptr<platform::Window> main_window(const App& app);

}  // namespace dorv
