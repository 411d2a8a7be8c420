/*
 * Finds and checks the local AI folder, which counts as usable only when it holds both the engine
 * executable and the model file. The executable sits either in the folder itself or in a subfolder
 * named by a marker file, which is read only when it is small, valid UTF-8 and a well-formed
 * engine folder name. The app's own folder is tried first, then the same folder of each sibling
 * app id. Readiness builds on that check and adds vision when a projector file is present.
 */
#include "ai/ai_folder.h"

#include "base/text.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::ai {

namespace stdfs = std::filesystem;

namespace {

// A marker holds a short name; anything much longer is not one.
constexpr std::size_t kMarkerMax = 4096;

// Accepts "e-" followed only by ASCII letters, digits and '-', so "e-3f9a" passes while "e-a/b"
// fails and the name stays one path part.
bool is_engine_folder_name(std::string_view s) {
  if (!s.starts_with("e-")) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// True for anything stat finds that is not a directory.
bool is_file(fs::FileSystem& files, const stdfs::path& p) {
  auto info = files.stat(p);
  return info && !info->dir;
}

std::optional<stdfs::path> ai_dir(const App& app) {
  auto local = app.platform().folders().local_app_data(app.config().identifier);
  if (!local) return std::nullopt;
  return *local / "ai";
}

// Climbs two levels to the folder that holds every app's data and tries <id>/ai for each sibling
// id in order. The empty and self-parent checks stop the climb at a root. When nothing is usable,
// the app's own folder is returned anyway.
std::optional<stdfs::path> find_ai_dir(const App& app) {
  auto own = ai_dir(app);
  if (!own) return std::nullopt;
  auto& files = app.platform().files();
  if (is_ai_folder(files, *own)) return own;
  stdfs::path data = own->parent_path();
  if (data.empty() || data == *own) return std::nullopt;
  stdfs::path all = data.parent_path();
  if (all.empty() || all == data) return std::nullopt;
  for (std::string_view id : SIBLING_APP_IDS) {
    stdfs::path candidate = all / id / "ai";
    if (is_ai_folder(files, candidate)) return candidate;
  }
  return own;
}

bool is_ai_folder(fs::FileSystem& files, const stdfs::path& dir) {
  return is_file(files, engine_exe_path(files, dir)) && is_file(files, dir / kModelName);
}

std::optional<std::string> engine_marker(fs::FileSystem& files, const stdfs::path& dir) {
  const stdfs::path marker = dir / kEngineMarkerName;
  // Only a regular file is read: a pipe under that name would block.
  auto info = files.stat(marker);
  if (!info || !info->regular || info->size > kMarkerMax) return std::nullopt;
  auto file = files.open_read(marker);
  if (!file) return std::nullopt;
  std::string text(static_cast<std::size_t>(info->size), '\0');
  auto got = file->read_at(0, text.data(), text.size());
  if (!got) return std::nullopt;
  // Shrinks the text to the bytes actually read if the file got shorter after stat.
  text.resize(*got);
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view name = trim_white_space(text);
  if (!is_engine_folder_name(name)) return std::nullopt;
  return std::string(name);
}

// Falls back to dir/kEngineExeName when there is no valid marker or its subfolder lacks the
// executable.
stdfs::path engine_exe_path(fs::FileSystem& files, const stdfs::path& dir) {
  if (auto name = engine_marker(files, dir)) {
    stdfs::path inside = dir / *name / kEngineExeName;
    if (is_file(files, inside)) return inside;
  }
  return dir / kEngineExeName;
}

Readiness ai_readiness(const App& app) {
  auto dir = find_ai_dir(app);
  if (!dir) return {};
  Readiness r;
  r.ready = is_ai_folder(app.platform().files(), *dir);
  r.vision = r.ready && is_file(app.platform().files(), *dir / kProjectorName);
  return r;
}

// Lowercases the first 12 hex characters, so "ABCDEF0123456789…" gives "e-abcdef012345"; shorter
// input is used whole.
std::string engine_dir_name(std::string_view sha256_hex) { return "e-" + ascii_lower(sha256_hex.substr(0, 12)); }

}  // namespace dorv::ai
