#pragma once
// The user's known folders; which folder each is on Windows and here:
// README.md, "Windows and Linux".
#include <filesystem>
#include <optional>
#include <string>

namespace dorv::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::filesystem::path> documents() = 0;
  virtual std::optional<std::filesystem::path> home() = 0;
  virtual std::optional<std::filesystem::path> downloads() = 0;
  virtual std::optional<std::filesystem::path> app_data(const std::string& identifier) = 0;
  virtual std::optional<std::filesystem::path> local_app_data(const std::string& identifier) = 0;
};

}  // namespace dorv::platform
