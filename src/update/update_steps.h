#pragma once
// The two steps of every update: the check, which records what the endpoint
// offers in the status record, and the download, which shows its progress in
// the status record and the main window's title, has the package verified
// and installed, and restarts the program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "update/updater.h"

namespace dorv::update {

// An update the check offered, with the updater that found it.
struct Offer {
  Updater updater;
  Update update;
};

// The configured product name, or "DORV".
std::string app_name(const App& app);
// The running version as a semantic version ("1.0.0").
std::string running_version(const App& app);
// A configured version as the updater writes versions: its semantic-version
// form, or the text itself when it is none.
std::string version_text(const std::string& configured);

// What the title shows for done bytes of an announced (or unknown) total:
// the number shown, and the title with it.
struct ProgressTitle {
  std::uint64_t n;
  std::string title;
};
ProgressTitle progress_title(std::string_view app, std::uint64_t done, std::optional<std::uint64_t> total);
std::string installing_title(std::string_view app);

// "checking", then "offline", "none" or "ready".
std::optional<Offer> update_check(App& app);

// "getting", "installing", then a restart (never returns) or "error". Returns
// only when the download, the installation or the restart failed.
void update_download(App& app, Offer offer);

}  // namespace dorv::update
