/*
 * Turns launch arguments into canonical paths of existing regular files whose extension is an open
 * type. second_launch_paths does the same for a handed-over launch whose folder arrives as text.
 * Any argument that fails a check is skipped without notice.
 */
#include "pdffile/launch.h"

#include "base/text.h"
#include "pdffile/paths.h"
#include "platform/fs.h"

// How this differs on Windows: README.md, "Windows and Linux".

namespace dorv::pdffile {

bool is_allowed_file(fs::FileSystem& files, const std::filesystem::path& p) {
  if (!has_extension(p, OPEN_TYPES)) return false;
  auto info = files.stat(p);
  return info && info->regular;
}

std::vector<std::filesystem::path> launch_file_paths(fs::FileSystem& files, const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> out;
  // Index 0 is the program's own path (argv[0]), so file arguments start at 1.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::filesystem::path arg(lossy_utf8(args[i]));
    std::filesystem::path candidate = cwd / arg;  // an absolute argument replaces cwd
    if (!is_allowed_file(files, candidate)) continue;
    auto canon = files.canonical(candidate);
    // A file that cannot be made canonical is dropped rather than kept as given.
    if (canon) out.push_back(std::move(*canon));
  }
  return out;
}

std::vector<std::filesystem::path> second_launch_paths(fs::FileSystem& files, const std::vector<std::string>& args,
                                                       const std::string& cwd) {
  return launch_file_paths(files, args, std::filesystem::path(cwd));
}

}  // namespace dorv::pdffile
