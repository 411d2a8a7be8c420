#pragma once
// The user's known folders.
//
// | folder                   | Windows                        | Linux                                   |
// |--------------------------|--------------------------------|-----------------------------------------|
// | Documents                | FOLDERID_Documents             | XDG documents folder (user-dirs.dirs)   |
// | profile (fallback)       | FOLDERID_Profile               | $HOME                                   |
// | Downloads                | FOLDERID_Downloads             | XDG download folder, else $HOME/Downloads|
// | application data         | roaming AppData\<identifier>   | $XDG_DATA_HOME/<identifier>             |
// | local application data   | Local AppData\<identifier>     | $XDG_DATA_HOME/<identifier>             |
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
