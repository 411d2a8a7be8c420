/*
 * Makes pending answers whose finish always runs on the GTK main thread: at once when settled
 * there, otherwise queued.
 */
#include "platform/linux/page_channel.h"

#include "platform/linux/main_thread.h"

namespace dorv::platform {

std::shared_ptr<PendingAnswer> pending_on_main(std::function<void(Answer)> finish) {
  return std::make_shared<PendingAnswer>(std::move(finish), [](std::function<void()> fn) { on_main(std::move(fn)); });
}

}  // namespace dorv::platform
