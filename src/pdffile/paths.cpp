#include "pdffile/paths.h"

#include <vector>
#include "base/concat.h"

#include "base/text.h"

namespace dorv::pdffile {

namespace {

// One component: its key, tagged by kind so that a prefix never equals a
// name, and its text as written. Paths compare by their keys.
// Keys: 'p' prefix, 'r' root, 'c' leading ".", 'u' "..", 'n' a plain name.
struct Part {
  std::string key, text;
  bool operator==(const Part& o) const { return key == o.key; }
};
using Parts = std::vector<Part>;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits a body into components after any prefix and root were taken.
void body_parts(std::string_view s, bool (*sep)(char), bool keep_dot, bool leading_dot, Parts& out) {
  bool first = true;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && !sep(s[j])) ++j;
    std::string_view c = s.substr(i, j - i);
    if (c.empty()) {
      // repeated or trailing separator
    } else if (c == ".") {
      if (keep_dot || (first && leading_dot)) out.push_back({"c", "."});
    } else if (c == "..") {
      out.push_back({"u", ".."});
    } else {
      out.push_back({concat("n", c), std::string(c)});
    }
    first = false;
    i = j + 1;
  }
}

bool posix_sep(char c) { return c == '/'; }
bool win_sep(char c) { return c == '/' || c == '\\'; }
bool verbatim_sep(char c) { return c == '\\'; }

Parts posix_parts(std::string_view s) {
  Parts out;
  bool root = !s.empty() && s[0] == '/';
  if (root) out.push_back({"r", "/"});
  bool leading_dot = !root && s.size() >= 1 && s[0] == '.' && (s.size() == 1 || s[1] == '/');
  body_parts(s, posix_sep, false, leading_dot, out);
  return out;
}

// The next component up to a separator, and the rest from that separator on.
std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool (*sep)(char)) {
  std::size_t j = 0;
  while (j < s.size() && !sep(s[j])) ++j;
  return {s.substr(0, j), s.substr(j)};
}

std::string_view after_sep(std::string_view s) { return s.empty() ? s : s.substr(1); }

Parts windows_parts(std::string_view s) {
  Parts out;
  std::string_view rest = s;
  bool verbatim = false, implicit_root = false, prefix = false;
  auto sepf = win_sep;
  // The prefix as written: the text before what is left.
  auto written = [s](std::string_view left) { return std::string(s.substr(0, s.size() - left.size())); };
  if (s.starts_with("\\\\?\\")) {
    verbatim = prefix = true;
    sepf = verbatim_sep;
    std::string_view p = s.substr(4);
    if (p.starts_with("UNC\\")) {
      auto [server, r1] = next_component(p.substr(4), verbatim_sep);
      auto [share, r2] = next_component(after_sep(r1), verbatim_sep);
      out.push_back({"pvunc:" + std::string(server) + '\\' + std::string(share), written(r2)});
      rest = r2;
    } else if (p.size() >= 2 && is_alpha(p[0]) && p[1] == ':' && (p.size() == 2 || p[2] == '\\')) {
      out.push_back({std::string("pvdisk:") + upper(p[0]), written(p.substr(2))});
      rest = p.substr(2);
    } else {
      auto [name, r1] = next_component(p, verbatim_sep);
      out.push_back({"pverb:" + std::string(name), written(r1)});
      rest = r1;
    }
  } else if (s.size() >= 2 && win_sep(s[0]) && win_sep(s[1])) {
    std::string_view p = s.substr(2);
    if (p.size() >= 2 && p[0] == '.' && win_sep(p[1])) {
      auto [dev, r1] = next_component(p.substr(2), win_sep);
      out.push_back({"pdev:" + std::string(dev), written(r1)});
      rest = r1;
      prefix = implicit_root = true;
    } else {
      auto [server, r1] = next_component(p, win_sep);
      auto [share, r2] = next_component(after_sep(r1), win_sep);
      if (!server.empty() && !share.empty()) {
        out.push_back({"punc:" + std::string(server) + '\\' + std::string(share), written(r2)});
        rest = r2;
        prefix = implicit_root = true;
      }
    }
  } else if (s.size() >= 2 && is_alpha(s[0]) && s[1] == ':') {
    out.push_back({std::string("pdisk:") + upper(s[0]), written(s.substr(2))});
    rest = s.substr(2);
    prefix = true;
  }
  bool physical_root = !rest.empty() && sepf(rest[0]);
  if (physical_root || implicit_root) out.push_back({"r", "\\"});
  bool leading_dot = !prefix && !physical_root && !rest.empty() && rest[0] == '.' &&
                     (rest.size() == 1 || sepf(rest[1]));
  body_parts(rest, sepf, verbatim, leading_dot, out);
  return out;
}

// A component of the path proper, not its prefix or root.
bool is_component(const Part& p) { return p.key[0] == 'n' || p.key[0] == 'c' || p.key[0] == 'u'; }

Parts parts_of(PathForm form, std::string_view s) {
  return form == PathForm::windows ? windows_parts(s) : posix_parts(s);
}

}  // namespace

bool paths_equal_as(PathForm form, std::string_view a, std::string_view b) {
  return parts_of(form, a) == parts_of(form, b);
}

bool paths_equal(const stdfs::path& a, const stdfs::path& b) {
  return paths_equal_as(kNativeForm, path_utf8(a), path_utf8(b));
}

std::string path_key_as(PathForm form, std::string_view path) {
  // Each component's key with its length in front: no two lists of keys
  // give the same text, whatever bytes the names hold.
  std::string key;
  for (const Part& part : parts_of(form, path)) {
    key += std::to_string(part.key.size());
    key += ':';
    key += part.key;
  }
  return key;
}

std::string path_key(const stdfs::path& p) { return path_key_as(kNativeForm, path_utf8(p)); }

std::optional<std::string> final_name(const stdfs::path& p) {
  Parts parts = parts_of(kNativeForm, path_utf8(p));
  if (parts.empty() || parts.back().key[0] != 'n') return std::nullopt;
  return parts.back().text;
}

namespace {
// The name split at its last "." as the extension rules want it: the stem
// and the extension, the latter absent for ".name" and for names without a
// dot.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}
}  // namespace

std::optional<std::string> file_stem(const stdfs::path& p) {
  auto name = final_name(p);
  if (!name) return std::nullopt;
  return split_name(*name).first;
}

std::optional<std::string> extension(const stdfs::path& p) {
  auto name = final_name(p);
  if (!name) return std::nullopt;
  return split_name(*name).second;
}

bool has_extension(const stdfs::path& p, std::span<const std::string_view> exts) {
  auto ext = extension(p);
  if (!ext || !is_valid_utf8(*ext)) return false;
  std::string lower = ascii_lower(*ext);
  for (auto e : exts)
    if (lower == ascii_lower(e)) return true;
  return false;
}

std::string file_name_text(const stdfs::path& p) {
  auto name = final_name(p);
  return name ? lossy_utf8(*name) : std::string();
}

std::optional<std::string> parent_dir_as(PathForm form, std::string_view path) {
  // The path without its last component; trailing separators and inner "."
  // components do not count as one. A bare relative name has no folder.
  Parts parts = parts_of(form, path);
  if (parts.empty() || !is_component(parts.back())) return std::nullopt;
  parts.pop_back();
  if (parts.empty()) return std::nullopt;
  const char sep = form == PathForm::windows ? '\\' : '/';
  std::string out;
  bool after_component = false;  // a separator goes between two components
  for (const auto& c : parts) {
    if (after_component) out += sep;
    out += c.text;
    after_component = is_component(c);
  }
  return out;
}

Result<stdfs::path> parent_dir(const stdfs::path& p) {
  auto folder = parent_dir_as(kNativeForm, path_utf8(p));
  if (!folder) return fail("no folder");
  return path_from_utf8(*folder);
}

}  // namespace dorv::pdffile
