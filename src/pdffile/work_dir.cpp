#include "pdffile/work_dir.h"

#include <unicode/utf8.h>
#include <array>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/platform.h"

// The work-folder rules. Where they meet the system differently on Windows
// (base folder, canonical form, links, opening beneath the work folder):
// README.md, "Windows and Linux".

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> RESERVED_NAMES = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                             "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

bool forbidden(UChar32 c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
  }
}

bool plain_component_ok(std::string_view c) {
  const auto* s = reinterpret_cast<const uint8_t*>(c.data());
  int32_t len = static_cast<int32_t>(c.size()), i = 0;
  while (i < len) {
    UChar32 ch;
    U8_NEXT(s, i, len, ch);
    if (forbidden(ch)) return false;
  }
  std::string stem = ascii_upper(c.substr(0, c.find('.')));
  for (auto r : RESERVED_NAMES)
    if (stem == r) return false;
  if (c.front() == '.') return false;
  if (c.back() == '.' || c.back() == ' ') return false;
  return c.size() <= 160;
}

}  // namespace

std::optional<stdfs::path> documents_folder(const App& app) {
  auto& folders = app.platform().folders();
  auto docs = folders.documents();
  return docs ? docs : folders.home();
}

Result<stdfs::path> work_dir(const App& app) {
  auto base = documents_folder(app);
  if (!base) return fail("no Documents folder");
  stdfs::path dir = *base / "DORV";
  auto& files = app.platform().files();
  TRY(made, files.make_dirs(dir));
  return files.canonical(dir);
}

Result<stdfs::path> check_rel_path(std::string_view text) {
  std::string t(text);
  for (char& c : t)
    if (c == '\\') c = '/';
  if (t.empty() || t.size() > 400) return fail("bad path");
  if (t.front() == '/') return fail("bad path");  // a root
  std::vector<std::string_view> parts;
  std::string_view rest = t;
  bool first = true;
  while (true) {
    auto slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    if (c.empty()) {
      // from "//" or a trailing "/"
    } else if (c == ".") {
      if (first) return fail("bad path");  // a leading "."
    } else if (c == "..") {
      return fail("bad path");
    } else {
      parts.push_back(c);
    }
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty() || parts.size() > 6) return fail("bad path");
  stdfs::path out;
  for (auto c : parts) {
    if (!plain_component_ok(c)) return fail("bad path");
    out /= stdfs::path(std::string(c));
  }
  return out;
}

Result<WorkPlace> open_work_place(const App& app, std::string_view text, bool create) {
  TRY(root, work_dir(app));
  TRY(rel, check_rel_path(text));
  auto root_dir = app.platform().files().open_dir(*root, fs::Follow::no_links);
  if (!root_dir) return fail("not found");
  // The place's folder is reached from the work folder's own handle: a link
  // on the way is followed only while it resolves inside the work folder,
  // so no name swapped in meanwhile can lead it elsewhere. The place itself
  // is never a link.
  auto folder = root_dir->open_dir(rel->parent_path(), create);
  if (!folder) {
    if (folder.error().is(ErrorCode::link)) return fail("bad path");
    if (!create) return fail("not found");
    return fail(folder.error());
  }
  stdfs::path name = rel->filename();
  auto info = folder->stat(name);
  if (info && info->link) return fail("bad path");
  return WorkPlace{std::move(*folder), std::move(name), *root / *rel};
}

Result<stdfs::path> resolve_work_path(const App& app, std::string_view text, bool create) {
  TRY(place, open_work_place(app, text, create));
  return std::move(place->full);
}

}  // namespace dorv::pdffile
