#pragma once
// The recent list ("recent-pdf.json", 30 paths) and the made list
// ("made-pdf.json", 500 paths) in the application data folder, newest
// first, and the paths made in this run. Sibling products read the same
// files, so their format is fixed: one JSON array of path texts, written
// without spaces. Each file is replaced as a whole (temporary file, flush,
// rename), so a crash never leaves a torn list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/call.h"
#include "base/guarded.h"
#include "base/result.h"
#include "platform/fs.h"

namespace dorv::pdffile {

using PathList = std::vector<std::filesystem::path>;

inline constexpr std::size_t kRecentMax = 30;
inline constexpr std::size_t kMadeMax = 500;

std::optional<std::filesystem::path> recent_pdf_path(const App& app);
std::optional<std::filesystem::path> made_pdf_path(const App& app);

// Whitespace, one JSON array of strings, whitespace, end; else nothing.
std::optional<PathList> parse_path_list(std::string_view bytes);

// The lists as stored; empty when missing, unreadable or malformed.
PathList load_recent_pdfs(const App& app);
PathList load_made_pdfs(const App& app);

// Puts the paths at the front of the recent list in their order, each once,
// and keeps the newest 30. Failures to store are ignored.
void add_recent_pdfs(const App& app, const PathList& paths);
// Puts a path that this run made at the front of the made list (500 kept);
// any other path leaves the list unchanged.
void add_made_pdf(const App& app, const std::filesystem::path& path);

// MADE_PATHS: the files made in this run (copies and save-as targets),
// never saved. Entries are only appended and may repeat.
Guarded<PathList>& MADE_PATHS();
// Starts a new, empty list, as a new run would; tests play several runs in
// one process with it.
void reset_made_paths();
// Appends to MADE_PATHS; "busy" when its lock is broken.
Result<void> append_made_path(const std::filesystem::path& path);
// Whether MADE_PATHS holds an equal path; false when its lock is broken.
bool path_in_list(const std::filesystem::path& path);

// Made in this run, or recorded as made in an earlier one.
bool is_made_pdf(const App& app, const std::filesystem::path& path);

// A stable key for a recent entry: FNV-1a (64 bits) of the path's text, as
// 16 lower-case hexadecimal digits.
std::string path_file_id(const std::filesystem::path& path);

// RecentPdf records {key, name, size, at} for the entries that are allowed,
// existing files dated from 1970 on, in list order.
OJson recent_pdf_records(fs::FileSystem& files, const PathList& list);

}  // namespace dorv::pdffile
