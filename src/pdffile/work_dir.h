#pragma once
// The work folder "DORV" in the user's Documents folder, and the rules that
// keep a page's relative path inside it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app.h"
#include "base/result.h"
#include "platform/fs.h"

namespace dorv::pdffile {

// The user's Documents folder, or the profile folder when the system names
// no Documents folder; nothing when neither is known.
std::optional<std::filesystem::path> documents_folder(const App& app);

// The work folder's canonical path, created first when missing.
Result<std::filesystem::path> work_dir(const App& app);

// A page's relative path as 1 to 6 plain components, or "bad path".
Result<std::filesystem::path> check_rel_path(std::string_view text);

// A place in the work folder: its folder, held open, and its name there.
struct WorkPlace {
  fs::Dir folder;              // reached from the work folder, never leaving it
  std::filesystem::path name;  // the last component; not a link
  std::filesystem::path full;  // the work folder joined with the text
};

// A page's place in the work folder (the place need not exist): "bad path"
// for a text that is no plain relative path, when a link on the way leads
// out of the work folder, or when the place itself is a link; "not found"
// when its folder is missing. With
// create, missing folders on the way are made (failing with the system's
// text).
Result<WorkPlace> open_work_place(const App& app, std::string_view text, bool create);

// The full path of such a place, for what takes paths (the file manager,
// the IFC split).
Result<std::filesystem::path> resolve_work_path(const App& app, std::string_view text, bool create);

}  // namespace dorv::pdffile
