#include "platform/linux/main_thread.h"

#include <glib.h>

namespace dorv::platform {

namespace {
gboolean run_posted(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer p) { delete static_cast<std::function<void()>*>(p); }
}  // namespace

void on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                             free_posted);
}

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace dorv::platform
