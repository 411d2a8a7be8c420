/*
 * Builds and cleans the file names that the document commands use: free copy names beside a
 * document, save-as and export names that a page proposes, and extension tests. clean_name is the
 * shared filter, and both proposed_pdf_name and decode_export_name pass through it.
 * unique_pdf_name checks both the disk and path_in_list, so two copies made before either is
 * written still get different names.
 */
#include "pdffile/pdf_names.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/concat.h"
#include "base/text.h"
#include "pdffile/lists.h"
#include "pdffile/paths.h"

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

namespace {

// Catches path separators, the other characters that Windows refuses in names, the C0 controls,
// DEL and the C1 controls.
bool dropped(UChar32 c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::optional<stdfs::path> unique_pdf_name(fs::FileSystem& files, const stdfs::path& folder, const std::string& stem) {
  for (int i = 1; i <= 999; ++i) {
    // i = 1 adds no number: stem "Plan" gives "Plan - DORV.pdf", then i = 2 gives "Plan - DORV
    // 2.pdf".
    std::string name = concat(stem, " - DORV", i == 1 ? std::string() : concat(" ", std::to_string(i)), ".pdf");
    stdfs::path candidate = folder / name;
    // stat does not follow links, so a dangling link still counts as a taken name.
    if (!files.stat(candidate, fs::Follow::no_links) && !path_in_list(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string clean_name(std::string_view name) {
  std::string text = lossy_utf8(name);
  std::string kept;
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size()), i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole code point, so start to i are its bytes, copied unchanged
    // when kept.
    U8_NEXT(b, i, len, c);
    if (!dropped(c)) kept.append(text, start, i - start);
  }
  return std::string(trim_white_space(kept));
}

std::optional<std::string> proposed_pdf_name(std::string_view name) {
  std::string s = clean_name(name);
  while (s.ends_with(".pdf")) s.resize(s.size() - 4);
  // Trims again because cutting ".pdf" can expose spaces: "Plan .pdf" becomes "Plan".
  s = std::string(trim_white_space(s));
  if (s.empty()) return std::nullopt;
  return s + ".pdf";
}

stdfs::path with_pdf_extension(const stdfs::path& p) {
  auto ext = extension(p);
  if (ext && ascii_lower(*ext) == "pdf") return p;
  auto stem = file_stem(p);
  if (!stem) return p;  // no file name to give an extension
  // Another extension is replaced: "a/b.txt" gives "a/b.pdf".
  return p.parent_path() / (*stem + ".pdf");
}

std::string decode_export_name(std::string_view hex) {
  std::string bytes;
  // i + 1 < size stops before a lone last digit; a bad pair is skipped whole, so "4G41" yields the
  // single byte 0x41.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) continue;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return clean_name(lossy_utf8(bytes));
}

std::optional<std::string> export_extension(const std::string& name) {
  auto ext = extension(stdfs::path(name));
  if (!ext) return std::nullopt;
  std::string lower = ascii_lower(*ext);
  // The lowered extension is compared, so "Notes.DOCX" yields "docx".
  for (auto t : EXPORT_TYPES)
    if (lower == t) return lower;
  return std::nullopt;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives the language-neutral mapping, without locale rules such as the Turkish
  // dotted i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace dorv::pdffile
