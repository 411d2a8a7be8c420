#pragma once
// The system's handlers for addresses, files and folders. Nothing here goes
// through a shell: the address or path is handed over as one argument.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace dorv::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address (https, mailto, ...) with the system's default handler.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Opens a folder in the file manager.
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
  // Shows a file selected in its folder.
  virtual Result<void> reveal(const std::filesystem::path& file) = 0;
  // The address schemes that the system's handler reaches through a virtual
  // file system (trash, admin, archives, phones, network shares, ...): their
  // addresses name files or folders. Lower case; may hold web schemes too.
  virtual std::vector<std::string> file_schemes() const = 0;
};

}  // namespace dorv::platform
