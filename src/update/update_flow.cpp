/*
 * Builds the dialog texts and runs the launch-time update. It sleeps, then claims the busy flag
 * that page-started updates also use. It checks, asks in a dialog on the runtime's blocking pool,
 * downloads, and shows a notice if the update fails. Every return path clears busy, and no other
 * task would clear it for this flow.
 */
#include "update/update_flow.h"

#include <thread>

#include "base/runtime.h"
#include "platform/platform.h"
#include "update/upd_state.h"
#include "update/update_steps.h"

namespace dorv::update {

std::string update_dialog_title(const std::string& app) { return app + " update"; }

std::string update_confirm_message(const std::string& app, const std::string& version, const std::string& current) {
  return app + " " + version + " is ready. You have " + current + ".\n\n" +
         "The update downloads now and its progress shows in the window title and the bottom bar. Then " + app +
         " closes, updates and opens again by itself.\n\n" + "Save your work before you start.";
}

std::string update_failed_message(const std::string& app, const std::string& error) {
  return "The update did not finish. " + app +
         " keeps working as it is. Try again from the update icon in the bottom bar.\n\n" + error;
}

bool update_confirm_prompt(App& app, const std::string& title, const std::string& message) {
  platform::MessageDialog d;
  d.title = title;
  d.text = message;
  d.kind = platform::MessageKind::info;
  d.buttons = platform::MessageButtons::accept_decline;
  d.accept_label = "Update now";
  d.decline_label = "Later";
  return app.platform().dialogs().message(d);
}

void update_failed_notice(App& app, const std::string& title, const std::string& message) {
  platform::MessageDialog d;
  d.title = title;
  d.text = message;
  d.kind = platform::MessageKind::warning;
  d.buttons = platform::MessageButtons::ok;
  app.platform().dialogs().message(d);
}

void update_install_flow(App& app) { update_install_flow_after(app, std::chrono::seconds(8)); }

void update_install_flow_after(App& app, std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  Upd& upd = app.state<Upd>();
  // A page's check or update still under way: it has the flow.
  if (upd.busy.exchange(true)) return;

  auto offer = update_check(app);
  if (!offer) {
    // Cleared on each early return; while it stays set, no page can start a check.
    upd.busy = false;
    return;
  }
  const std::string name = app_name(app);
  const std::string title = update_dialog_title(name);
  // The offer's version is already in semantic-version form; the running one is put in the same
  // form for the message.
  const std::string message = update_confirm_message(name, offer->update.version, running_version(app));
  auto prompt = app.runtime().spawn_blocking(
      [&app, title, message] { return update_confirm_prompt(app, title, message); });
  // No thread for the question, or no answer, counts as "Later".
  const bool accepted = prompt && prompt->get().value_or(false);
  if (!accepted) {
    // The offer stays "ready" in the status, for the pages to take up.
    upd.busy = false;
    return;
  }

  // Returns only on failure or after a test double's restart, so the status is read next to tell
  // which.
  update_download(app, std::move(*offer));

  std::string state, error;
  if (auto s = upd.status.lock()) state = (*s)->state;
  // Any state other than "error" here comes from a restart that returned without failing.
  if (state == "error") {
    if (auto s = upd.status.lock()) error = (*s)->error;
    const std::string notice = update_failed_message(name, error);
    // No thread for the notice: the status still shows the error.
    auto shown = app.runtime().spawn_blocking([&app, title, notice] { update_failed_notice(app, title, notice); });
    // Waiting for the notice to close keeps busy set meanwhile, so no new update starts behind it.
    if (shown) (void)shown->get();
  }
  upd.busy = false;
}

}  // namespace dorv::update
