#pragma once
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/dialogs.h"

namespace dorv::platform {

// GTK dialogs, shown on the main thread while the calling job waits. A test
// build may answer them from a script instead: each line of the file is
// "cancel", "path <absolute path>", "yes" or "no", taken in order; every
// dialog asked is then written as a line of JSON to the file's path + ".log".
class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(std::optional<std::filesystem::path> script = std::nullopt) : script_(std::move(script)) {}
  std::optional<std::filesystem::path> save_file(const SaveDialog& d) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  bool message(const MessageDialog& d) override;

 private:
  std::optional<std::string> scripted(const std::string& asked);
  std::optional<std::filesystem::path> script_;
  std::mutex m_;
  std::size_t next_ = 0;
};

}  // namespace dorv::platform
