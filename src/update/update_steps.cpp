/*
 * Carries out the check and the download for both the page command and the launch flow, writing
 * each stage into the shared status record. update_check builds an Updater from the configuration
 * and hands it on inside the Offer, so update_download uses the same endpoints and key. The
 * download also rewrites the main window's title with progress and restores the old title on
 * failure.
 */
#include "update/update_steps.h"

#include <limits>
#include <memory>

#include "platform/platform.h"
#include "update/semver.h"
#include "update/upd_state.h"

namespace dorv::update {

namespace {

constexpr const char* kSeparator = " \u00b7 ";

// Each status write takes the lock for that write only; a broken lock skips it.
template <class F>
void write_status(App& app, F&& change) {
  if (auto s = app.state<Upd>().status.lock()) change(**s);
}

}  // namespace

std::string app_name(const App& app) { return app.config().product_name.value_or("DORV"); }

// A version with build metadata keeps it; text that does not parse comes back unchanged.
std::string version_text(const std::string& configured) {
  auto v = parse_semver(configured);
  return v ? semver_text(*v) : configured;
}

std::string running_version(const App& app) { return version_text(app.config().version); }

// With a total, n is a percentage: 5,000,000 of 10,000,000 bytes gives 50 and "DORV · Updating… 50
// %". With no total, or a total of 0, n counts whole MiB: 3,145,728 bytes gives "3 MB".
ProgressTitle progress_title(std::string_view app, std::uint64_t done, std::optional<std::uint64_t> total) {
  std::string head = std::string(app) + kSeparator + "Updating\u2026 ";
  if (total && *total != 0) {
    // More bytes than announced stay at 100; below that done * 100 fits, as
    // a package is far smaller than 2^57 bytes.
    std::uint64_t n = done >= *total ? 100 : done * 100 / *total;
    return {n, head + std::to_string(n) + " %"};
  }
  std::uint64_t n = done / 1048576;
  return {n, head + std::to_string(n) + " MB"};
}

std::string installing_title(std::string_view app) {
  return std::string(app) + kSeparator + "Installing the update\u2026";
}

std::optional<Offer> update_check(App& app) {
  write_status(app, [](UpdStatus& s) {
    s.state = "checking";
    s.error.clear();
  });
  auto updater = Updater::build(app.config().updater, app.config().version, app.platform());
  // A configuration the updater refuses also shows as "offline", the same as an unreachable
  // endpoint.
  if (!updater) {
    write_status(app, [](UpdStatus& s) { s.state = "offline"; });
    return std::nullopt;
  }
  auto found = updater->check();
  if (!found) {
    write_status(app, [](UpdStatus& s) { s.state = "offline"; });
    return std::nullopt;
  }
  if (!*found) {
    write_status(app, [](UpdStatus& s) { s.state = "none"; });
    return std::nullopt;
  }
  Update update = std::move(**found);
  write_status(app, [&](UpdStatus& s) {
    s.state = "ready";
    s.version = update.version;
    s.notes = update.notes.value_or("");
  });
  return Offer{std::move(*updater), std::move(update)};
}

void update_download(App& app, Offer offer) {
  const std::string app_text = app_name(app);
  write_status(app, [](UpdStatus& s) {
    s.state = "getting";
    s.error.clear();
    s.done = 0;
    s.total = 0;
  });
  std::shared_ptr<platform::Window> window = app.platform().windows().find("main");
  std::optional<std::string> saved;
  if (window) saved = window->title();

  std::uint64_t done = 0;
  // Starts above any number progress_title can return, so the first piece always sets the title.
  // Later pieces set it only when the number changes.
  std::uint64_t last_shown = std::numeric_limits<std::uint64_t>::max();
  auto on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    done += length;
    write_status(app, [&](UpdStatus& s) {
      s.done = done;
      s.total = total.value_or(0);
    });
    if (!window) return;
    auto shown = progress_title(app_text, done, total);
    if (shown.n == last_shown) return;
    last_shown = shown.n;
    window->set_title(shown.title);
  };
  auto on_finish = [&] {
    // Runs once the package is fully downloaded, so "installing" also covers the signature check.
    write_status(app, [](UpdStatus& s) { s.state = "installing"; });
    if (window) window->set_title(installing_title(app_text));
  };

  auto installed = offer.updater.download_and_install(offer.update, on_piece, on_finish);
  // A successful restart does not come back.
  if (installed) installed = app.platform().self_installer().restart();
  if (installed) return;  // only a test double's restart returns
  if (window && saved) window->set_title(*saved);
  write_status(app, [&](UpdStatus& s) {
    s.state = "error";
    s.error = installed.error().text;
  });
}

}  // namespace dorv::update
