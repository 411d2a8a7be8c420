#pragma once
// The GTK main thread: where every window, web view and page request lives.
#include <functional>

namespace dorv::platform {

// Runs fn on the main thread: at once when called there, else queued.
void on_main(std::function<void()> fn);
bool is_main_thread();

// Queues fn on the main loop, never running it at once, even when called on
// the main thread; `first` puts it before the loop's ordinary work.
void queue_on_main(std::function<void()> fn, bool first = false);

}  // namespace dorv::platform
