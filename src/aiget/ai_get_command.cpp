/*
 * Answers the page's "dorv_ai_get" command with a JSON record of the AI pack download: state,
 * bytes done, total and error. Each call checks that the program is a sibling and reads the pack
 * manifest. It reports ready when the found AI folder already holds the engine, the model, the
 * projector and the pack's first item. Otherwise it may pause or start the download worker, then
 * reads the Get state it shares with that worker (gate, running and again flags, progress, last
 * error) to choose the state.
 */
#include "aiget/ai_get_command.h"

#include <algorithm>
#include <mutex>

#include "ai/ai_folder.h"
#include "aiget/get_state.h"
#include "aiget/pack_items.h"
#include "aiget/pack_manifest.h"
#include "aiget/pack_worker.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::aiget {

namespace stdfs = std::filesystem;

namespace {

OJson record(std::string_view state, std::uint64_t done, std::uint64_t total, const std::string& error) {
  OJson r = OJson::object();
  r["state"] = state;
  r["done"] = done;
  r["total"] = total;
  r["error"] = lossy_utf8(error);  // a system text may not be UTF-8
  return r;
}

OJson off() { return record("off", 0, 0, ""); }

bool is_sibling(std::string_view id) {
  return std::find(ai::SIBLING_APP_IDS.begin(), ai::SIBLING_APP_IDS.end(), id) != ai::SIBLING_APP_IDS.end();
}

// Under the gate, clears `again` and sets paused, then leaves a pause marker file in the target so
// the status still reads paused once nothing runs.
void pause(Get& get, fs::FileSystem& files, const stdfs::path& target) {
  std::lock_guard<std::mutex> gate(*get.gate);
  *get.again = false;
  get.progress->paused = true;
  // Made afresh: a link planted at the name is replaced, never written through.
  if (files.make_dirs(target)) (void)files.create_fresh(target / kPauseMarkerName);
}

// Removes the pause marker and clears the last error. A worker already under way only gets `again`
// raised; otherwise a new one is started with its own copies of the items, the target and get.
void start(App& app, Get& get, const std::vector<PackItem>& items, const stdfs::path& target) {
  platform::Platform& platform = app.platform();
  (void)platform.files().remove(target / kPauseMarkerName);
  std::lock_guard<std::mutex> gate(*get.gate);
  if (auto e = get.last_error->lock()) (*e)->clear();
  get.progress->paused = false;
  if (get.running->exchange(true)) {
    *get.again = true;
    return;
  }
  *get.again = false;
  auto started = platform.start_thread("dorv-ai-pack", [&platform, items, target, get] {
    ai_pack_download_worker(platform, items, target, get, WorkerSettings{});
  });
  if (!started) {
    // No thread: nothing will ever clear `running`, so it is cleared here
    // and the page sees why.
    *get.running = false;
    if (auto e = get.last_error->lock()) **e = started.error().text;
  }
}

Result<Answer> dorv_ai_get(App& app, const Call& call) {
  TRY(action, key_text(call, "action"));
  return Answer::json(ai_get_status(app, *action));
}

}  // namespace

OJson ai_get_status(App& app, std::string_view action) {
  if (!is_sibling(app.config().identifier)) return off();
  const auto own = ai::ai_dir(app);
  const auto found = ai::find_ai_dir(app);
  if (!own || !found) return off();
  auto pack = read_pack(app.config().ai_pack_manifest);
  if (!pack) return off();
  const std::vector<PackItem> items = pack_items(*pack);
  const std::uint64_t manifest = manifest_total(*pack);

  Get& get = app.state<Get>();
  fs::FileSystem& files = app.platform().files();
  const bool usable = ai::is_ai_folder(files, *found);
  if (usable && ai::is_file(files, *found / ai::kProjectorName) && pack_file_present(files, *found, items.front()))
    return record("ready", manifest, manifest, "");
  // A usable found folder, even a sibling's, is completed in place; otherwise the download goes
  // into the program's own folder.
  const stdfs::path target = usable ? *found : *own;

  if (action == "pause")
    pause(get, files, target);
  else if (action == "start")
    start(app, get, items, target);

  std::string error;
  if (auto e = get.last_error->lock()) error = **e;
  const bool paused = get.progress->paused;
  if (get.running->load()) {
    std::uint64_t total = get.progress->total;
    std::uint64_t done = get.progress->done;
    // No total reported yet: the manifest's total is used, and done is the folder's size on disk
    // capped at it, so 3 GB on disk against a 2 GB manifest shows 2 GB.
    if (total == 0) {
      total = manifest;
      done = std::min(folder_size(files, target), manifest);
    }
    return record(paused ? (error.empty() ? "paused" : "error") : "getting", done, total, error);
  }
  const std::uint64_t done = std::min(folder_size(files, target), manifest);
  // With nothing running, an error outranks paused, and a marker on disk reads paused even when
  // the flag is not set.
  std::string_view state = !error.empty()                                  ? "error"
                           : paused                                        ? "paused"
                           : ai::is_file(files, target / kPauseMarkerName) ? "paused"
                                                                           : "none";
  return record(state, done, manifest, error);
}

void add_ai_get_command(CommandTable& table) { table.add({"dorv_ai_get", Runs::at_once, dorv_ai_get}); }

}  // namespace dorv::aiget
