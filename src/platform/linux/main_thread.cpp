#include "platform/linux/main_thread.h"

#include <glib.h>
#include <unistd.h>

namespace dorv::platform {

namespace {
gboolean run_posted(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer p) { delete static_cast<std::function<void()>*>(p); }
}  // namespace

void on_main(std::function<void()> fn) {
  if (is_main_thread())
    fn();
  else
    queue_on_main(std::move(fn));
}

void queue_on_main(std::function<void()> fn, bool first) {
  // Queued on the default context, never run by this thread: before the
  // loop turns, no thread owns that context, and acquiring it here would run
  // the work on the caller's thread.
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, first ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

// The program's first thread initialises GTK and runs its loop; on Linux its
// thread id is the process id.
bool is_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace dorv::platform
