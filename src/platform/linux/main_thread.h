#pragma once
// The GTK main thread: where every window, web view and page request lives.
#include <functional>

namespace dorv::platform {

// Runs fn on the main thread: at once when called there, else queued.
void on_main(std::function<void()> fn);
bool is_main_thread();

}  // namespace dorv::platform
