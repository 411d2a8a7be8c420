#pragma once
// Files that the user opens with the program: on the command line of the
// first launch, or handed over by a second launch.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace dorv::pdffile {

// An allowed extension (OPEN_TYPES) and an existing regular file, links
// followed.
bool is_allowed_file(fs::FileSystem& files, const std::filesystem::path& p);

// The canonical paths of the accepted arguments, in argument order. args
// holds the whole command line, the program itself first (skipped); cwd is
// the process's current folder, empty when it cannot be read (arguments are
// then taken as given).
std::vector<std::filesystem::path> launch_file_paths(fs::FileSystem& files, const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd);

// The same for a second launch, with the arguments and working folder that
// the single-instance guard delivered.
std::vector<std::filesystem::path> second_launch_paths(fs::FileSystem& files, const std::vector<std::string>& args,
                                                       const std::string& cwd);

}  // namespace dorv::pdffile
