#pragma once
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/opener.h"

namespace dorv::platform {

// Opens through GIO's default handlers: never a shell. Nothing waits on the
// session bus or on the handler's start: what can be known at once (a file
// that does not exist, no handler for folders) is answered at once, the rest
// runs from the main loop. A test build can have it write each request as a
// line of JSON to a file instead.
class GioOpener : public Opener {
 public:
  explicit GioOpener(std::optional<std::filesystem::path> record_to = std::nullopt)
      : record_to_(std::move(record_to)) {}
  Result<void> open_url(const std::string& url) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<void> reveal(const std::filesystem::path& file) override;
  // GIO's virtual file system's schemes, and those of GVfs's usual back ends
  // whether or not GVfs runs now.
  std::vector<std::string> file_schemes() const override;

 private:
  bool record(const char* what, const std::string& target);
  std::optional<std::filesystem::path> record_to_;
  std::mutex m_;
};

}  // namespace dorv::platform
