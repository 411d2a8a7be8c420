#include "update/update_command.h"

#include "base/runtime.h"
#include "base/text.h"
#include "update/upd_state.h"
#include "update/update_steps.h"

namespace dorv::update {

namespace {

// The record pages poll, in its key order. System and server texts may hold
// any bytes; the record holds UTF-8.
OJson status_record(const UpdStatus& s) {
  OJson j = OJson::object();
  j["state"] = lossy_utf8(s.state);
  j["current"] = lossy_utf8(s.current);
  j["version"] = lossy_utf8(s.version);
  j["notes"] = lossy_utf8(s.notes);
  j["done"] = s.done;
  j["total"] = s.total;
  j["error"] = lossy_utf8(s.error);
  return j;
}

Result<Answer> dorv_update(App& app, const Call& call) {
  TRY(action, key_text(call, "action"));
  return Answer::json(update_status(app, *action));
}

}  // namespace

OJson update_status(App& app, std::string_view action) {
  Upd& upd = app.state<Upd>();
  const bool starts = action == "check" || action == "install";
  const bool start_task = starts && !upd.busy.exchange(true);
  // The copy is taken before the task can write, so the answer shows the
  // state as it stood when the call came.
  UpdStatus s;
  if (auto held = upd.status.lock()) s = **held;
  if (start_task) {
    bool install = action == "install";
    // A task the runtime refuses never runs, so nothing else would clear
    // busy: it is cleared here.
    if (!app.runtime().spawn([&app, install] { update_task(app, install); })) upd.busy = false;
  }
  s.current = running_version(app);
  if (s.state.empty()) s.state = "idle";
  if (starts && (s.state == "idle" || s.state == "none" || s.state == "offline" || s.state == "error"))
    s.state = "checking";
  return status_record(s);
}

void update_task(App& app, bool install) {
  auto offer = update_check(app);
  // Without install the offer is dropped and the status stays "ready".
  if (offer && install) update_download(app, std::move(*offer));
  app.state<Upd>().busy = false;
}

void add_update_command(CommandTable& table) { table.add({"dorv_update", Runs::at_once, dorv_update}); }

}  // namespace dorv::update
