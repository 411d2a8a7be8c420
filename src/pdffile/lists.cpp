/*
 * Stores two path lists as JSON files in the application data folder, and keeps the files made in
 * this run in memory. Each add reads the stored list, moves its paths to the front, trims the list
 * to its maximum and rewrites the whole file. Loading treats every failure as an empty list.
 * add_made_pdf only takes paths that are already in MADE_PATHS, so append_made_path has to come
 * first.
 */
#include "pdffile/lists.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "pdffile/launch.h"
#include "pdffile/paths.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

namespace {

// Gives nothing when the platform has no application data folder for this identifier; every caller
// then skips reading or writing.
std::optional<stdfs::path> in_app_data(const App& app, const char* name) {
  auto dir = app.platform().folders().app_data(app.config().identifier);
  if (!dir) return std::nullopt;
  return *dir / name;
}

// Any failure along the way, from a missing file to a malformed one, gives an empty list rather
// than an error.
PathList load(fs::FileSystem& files, const std::optional<stdfs::path>& file) {
  if (!file) return {};
  // Only a regular file opens, so a pipe put in its place never blocks.
  auto f = files.open_read(*file);
  if (!f) return {};
  auto size = f->size();
  if (!size) return {};
  auto bytes = f->read_exact_at(0, static_cast<std::size_t>(*size));
  if (!bytes) return {};
  return parse_path_list(std::string(bytes->begin(), bytes->end())).value_or(PathList{});
}

void store(fs::FileSystem& files, const std::optional<stdfs::path>& file, const PathList& list) {
  if (!file) return;
  OJson arr = OJson::array();
  for (const auto& p : list) {
    std::string text = path_utf8(p);
    if (!is_valid_utf8(text)) return;  // such a list is not written at all
    arr.push_back(std::move(text));
  }
  // A list that cannot be written stays as it was on disk; the command that
  // added to it has done its own work and answers as it would.
  (void)files.make_dirs(file->parent_path());
  (void)fs::write_file_atomic(files, *file, arr.dump());
}

// Removes every entry equal to path and puts path in front.
void move_to_front(PathList& list, const stdfs::path& path) {
  // Spellings that paths_equal counts as equal, such as ones that differ only by repeated
  // separators, collapse into one entry.
  std::erase_if(list, [&](const stdfs::path& e) { return paths_equal(e, path); });
  list.insert(list.begin(), path);
}

std::unique_ptr<Guarded<PathList>>& made_holder() {
  // Held through a pointer so that reset_made_paths can swap in a new Guarded object.
  static std::unique_ptr<Guarded<PathList>> holder = std::make_unique<Guarded<PathList>>();
  return holder;
}

}  // namespace

std::optional<stdfs::path> recent_pdf_path(const App& app) { return in_app_data(app, "recent-pdf.json"); }
std::optional<stdfs::path> made_pdf_path(const App& app) { return in_app_data(app, "made-pdf.json"); }

std::optional<PathList> parse_path_list(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json v = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!v.is_array()) return std::nullopt;  // also a parse failure (discarded)
  PathList out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(path_from_utf8(e.get<std::string>()));
  }
  return out;
}

PathList load_recent_pdfs(const App& app) { return load(app.platform().files(), recent_pdf_path(app)); }
PathList load_made_pdfs(const App& app) { return load(app.platform().files(), made_pdf_path(app)); }

void add_recent_pdfs(const App& app, const PathList& paths) {
  auto file = recent_pdf_path(app);
  if (!file) return;
  PathList list = load(app.platform().files(), file);
  // Walking paths from the back leaves the first one in front. Example: with list [X, A] and paths
  // [A, B], B gives [B, X, A], then A gives [A, B, X].
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) move_to_front(list, *it);
  if (list.size() > kRecentMax) list.resize(kRecentMax);
  store(app.platform().files(), file, list);
}

void add_made_pdf(const App& app, const stdfs::path& path) {
  // A path not in this run's MADE_PATHS, or any path while its lock is broken, leaves the stored
  // list untouched.
  if (!path_in_list(path)) return;
  auto file = made_pdf_path(app);
  if (!file) return;
  PathList list = load(app.platform().files(), file);
  move_to_front(list, path);
  if (list.size() > kMadeMax) list.resize(kMadeMax);
  store(app.platform().files(), file, list);
}

Guarded<PathList>& MADE_PATHS() { return *made_holder(); }

void reset_made_paths() { made_holder() = std::make_unique<Guarded<PathList>>(); }

Result<void> append_made_path(const stdfs::path& path) {
  auto lock = MADE_PATHS().lock();
  if (!lock) return fail(ErrorCode::busy, "busy");
  (*lock)->push_back(path);
  return {};
}

bool path_in_list(const stdfs::path& path) {
  auto lock = MADE_PATHS().lock();
  if (!lock) return false;
  for (const auto& p : **lock)
    if (paths_equal(p, path)) return true;
  return false;
}

bool is_made_pdf(const App& app, const stdfs::path& path) {
  // The in-memory list is checked first; the stored list is read from disk only when that finds no
  // match.
  if (path_in_list(path)) return true;
  for (const auto& p : load_made_pdfs(app))
    if (paths_equal(p, path)) return true;
  return false;
}

std::string path_file_id(const stdfs::path& path) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : path_text(path)) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  char out[17];
  // The 17 bytes hold the 16 zero-padded digits and the terminating null; a hash of 0xab prints as
  // 00000000000000ab.
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

OJson recent_pdf_records(fs::FileSystem& files, const PathList& list) {
  OJson out = OJson::array();
  for (const auto& p : list) {
    // Entries that are no longer allowed files, cannot be stat'ed, are dated before 1970 or have
    // no final name are left out of the answer but stay in the stored list.
    if (!is_allowed_file(files, p)) continue;
    auto info = files.stat(p);
    if (!info || info->modified_ms < 0) continue;
    auto name = final_name(p);
    if (!name) continue;
    OJson r = OJson::object();
    r["key"] = path_file_id(p);
    r["name"] = lossy_utf8(*name);
    r["size"] = info->size;
    r["at"] = page_time(info->modified_ms);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace dorv::pdffile
