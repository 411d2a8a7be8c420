/*
 * Builds the text that tells the user page calls fail in this run, and shows it as an error dialog
 * with a single OK button from a blocking task.
 */
#include "main/channel_notice.h"

#include "base/runtime.h"
#include "platform/platform.h"

namespace dorv {

std::string channel_notice_text(const std::string& app, const std::string& why) {
  return app + " cannot serve its pages in this run: " + why + ".\n\nThe pages open, but nothing they ask of " + app +
         " works: files, documents, the local AI and updates all fail. Close " + app +
         " and start it again; if this message comes back, install " + app + " again.";
}

void tell_channel_unavailable(App& app, const std::string& why) {
  // Falls back to a fixed name when the configuration gives no product name.
  const std::string name = app.config().product_name.value_or("DORV");
  platform::MessageDialog d;
  d.title = name;
  d.text = channel_notice_text(name, why);
  d.kind = platform::MessageKind::error;
  d.buttons = platform::MessageButtons::ok;
  // Nobody waits for the answer.
  (void)app.runtime().spawn_blocking([&app, d] { app.platform().dialogs().message(d); });
}

}  // namespace dorv
