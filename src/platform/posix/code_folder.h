#pragma once
// A folder of one run's own for code that another process loads (the web
// process extension that WebKit loads into its web processes): made fresh,
// mode 0700, locked (flock) for as long as the run holds it, and removed at
// the run's end. A run that was killed leaves its folder unlocked: the next
// start removes it, and only it.
// What each system does here: the README's "Windows and Linux" table.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/posix/owned_fd.h"

namespace dorv::platform::posix {

class CodeFolder {
 public:
  // Makes a folder named prefix and random letters in the first of the
  // places that takes it and can hold code that is loaded (no `noexec`
  // mount), and creates file_name in it with the bytes. A place must be a
  // folder of this user's or the system's that others cannot rename things
  // in. The error names every place tried and why it would not do.
  static Result<std::unique_ptr<CodeFolder>> make(const std::vector<std::filesystem::path>& places,
                                                  const std::string& prefix, const std::string& file_name,
                                                  std::span<const std::uint8_t> bytes);
  ~CodeFolder();
  CodeFolder(const CodeFolder&) = delete;
  CodeFolder& operator=(const CodeFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file() const { return path_ / file_name_; }
  // Removes the file and the folder, and lets go of the lock. Once only.
  void remove();

 private:
  CodeFolder(int place_fd, int dir_fd, std::filesystem::path path, std::string name, std::string file_name)
      : place_fd_(place_fd),
        dir_fd_(dir_fd),
        path_(std::move(path)),
        name_(std::move(name)),
        file_name_(std::move(file_name)) {}
  OwnedFd place_fd_;
  OwnedFd dir_fd_;  // holds the lock
  std::filesystem::path path_;
  std::string name_;  // in the place
  std::string file_name_;
};

// Removes from the place the folders named prefix... that ended runs left
// behind: only folders of this user (never through a link), only those
// whose lock nobody holds, and in them only what is not a folder. Returns
// how many it removed.
int remove_ended_folders(const std::filesystem::path& place, const std::string& prefix);

// The places for a run's code folder, in the order tried: the user's runtime
// folder ($XDG_RUNTIME_DIR, when set and absolute), the temporary folder
// ($TMPDIR when absolute, else /tmp), the user's cache folder
// ($XDG_CACHE_HOME when absolute, else ~/.cache; made when missing).
std::vector<std::filesystem::path> code_folder_places();

}  // namespace dorv::platform::posix
