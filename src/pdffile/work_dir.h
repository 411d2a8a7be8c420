#pragma once
// The work folder "DORV" in the user's Documents folder, and the rules that
// keep a page's relative path inside it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app.h"
#include "base/result.h"

namespace dorv::pdffile {

// The user's Documents folder, or the profile folder when the system names
// no Documents folder; nothing when neither is known.
std::optional<std::filesystem::path> documents_folder(const App& app);

// The work folder's canonical path, created first when missing.
Result<std::filesystem::path> work_dir(const App& app);

// A page's relative path as 1 to 6 plain components, or "bad path".
Result<std::filesystem::path> check_rel_path(std::string_view text);

// The full path of a place in the work folder (the place need not exist);
// with create, missing parent folders are made.
Result<std::filesystem::path> resolve_work_path(const App& app, std::string_view text, bool create);

}  // namespace dorv::pdffile
