#pragma once
#include "platform/known_folders.h"

namespace dorv::platform {

// The XDG folders of the user; every one follows HOME and the XDG variables.
class XdgFolders : public KnownFolders {
 public:
  std::optional<std::filesystem::path> documents() override;
  std::optional<std::filesystem::path> home() override;
  std::optional<std::filesystem::path> downloads() override;
  std::optional<std::filesystem::path> app_data(const std::string& identifier) override;
  std::optional<std::filesystem::path> local_app_data(const std::string& identifier) override;
};

}  // namespace dorv::platform
