#pragma once
// Path rules shared by the document commands: equality, names, extensions,
// and what the file system says of a path.
//
// Path equality. Paths compare component by component; what counts as a
// separator and which components are ignored depends on the system's path
// form:
//
// | rule                         | Windows form                              | Linux form (used at run time here) |
// |------------------------------|-------------------------------------------|------------------------------------|
// | separators                   | "\" and "/" alike                         | "/" only; "\" is a plain character |
// | repeated / trailing separator| ignored                                   | ignored                            |
// | "." components               | ignored, except a leading one             | ignored, except a leading one      |
// | ".." components              | compared as they stand, never resolved    | same                               |
// | drive letter "C:"            | letter case ignored                       | no drive letters                   |
// | prefix kind                  | "\\?\C:" differs from "C:", a share from  | only the root "/"                  |
// |                              | a drive                                   |                                    |
// | inside a "\\?\" path         | only "\" separates, "." is a component    | does not occur                     |
// | every other component        | exact, letter case included               | exact bytes                        |
//
// `paths_equal` applies the form of the system it runs on; `paths_equal_as`
// applies either form to text, so the Windows rules stay testable here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs.h"

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

enum class PathForm { windows, posix };

#ifdef _WIN32
inline constexpr PathForm kNativeForm = PathForm::windows;
#else
inline constexpr PathForm kNativeForm = PathForm::posix;
#endif

bool paths_equal_as(PathForm form, std::string_view a, std::string_view b);
bool paths_equal(const stdfs::path& a, const stdfs::path& b);

// A path's equality key: two paths are equal exactly when their keys are,
// so a registry can look a path up instead of comparing it with each entry.
std::string path_key_as(PathForm form, std::string_view path);
std::string path_key(const stdfs::path& p);

// Files accepted from command lines and from the recent list.
inline constexpr std::array<std::string_view, 5> OPEN_TYPES = {"pdf", "jpg", "jpeg", "png", "zip"};
inline constexpr std::array<std::string_view, 3> PICTURE_TYPES = {"jpg", "jpeg", "png"};

// The final component, ignoring trailing separators and "." components;
// nothing for a root, "..", or an empty path.
std::optional<std::string> final_name(const stdfs::path& p);
// The final component without its extension (a leading "." does not start
// an extension); nothing when the path has no final component.
std::optional<std::string> file_stem(const stdfs::path& p);
// The text after the last "." of the final component, not counting a
// leading "."; nothing when there is none. "name." has the empty extension.
std::optional<std::string> extension(const stdfs::path& p);
// The extension is valid UTF-8 and equals one of the (lower-case) entries
// without regard to ASCII letter case.
bool has_extension(const stdfs::path& p, std::span<const std::string_view> exts);

// The final component as text, invalid sequences replaced; empty when none.
std::string file_name_text(const stdfs::path& p);

// The folder that holds the path; "no folder" when it has none.
Result<stdfs::path> parent_dir(const stdfs::path& p);
// The same as a text rule of either form: nothing when there is no folder.
std::optional<std::string> parent_dir_as(PathForm form, std::string_view path);

// Page times: milliseconds since 1970, 0 for anything earlier.
inline std::uint64_t page_time(std::int64_t modified_ms) {
  return modified_ms < 0 ? 0 : static_cast<std::uint64_t>(modified_ms);
}

}  // namespace dorv::pdffile
