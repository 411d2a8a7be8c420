/*
 * Turns the bytes of a part's root entity into a display name, and that name into a file name.
 * read_part_name reads a bounded window of the root, and part_name_from_bytes picks its third
 * top-level attribute. When that attribute is a quoted string, decode_step_string unescapes it.
 * part_file_name then builds the numbered file name from the result.
 */
#include "ifcsplit/names.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "ifcsplit/step_string.h"
#include "ifcsplit/unicode.h"

namespace dorv::ifcsplit {

namespace {

// Bytes of the UTF-8 sequence that starts with this byte (1 for anything
// that does not start one).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Bytes 0xF5 to 0xFF fall through to 1 here, as do 0xC0 and 0xC1 and continuation bytes below.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// One "\X2\" run: groups of four bytes, each four hexadecimal digits or "+"
// and three; other groups and a short tail are skipped.
void decode_x2(std::string_view hex, std::string& out) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const std::string_view g = hex.substr(i, 4);
    // A "+" group keeps only its last three digits, so "+0FF" gives 0x0FF.
    const std::size_t digits = g[0] == '+' ? 3 : 4;
    int v = 0;
    bool ok = true;
    for (std::size_t k = 4 - digits; k < 4 && ok; ++k) {
      const int d = hex_digit(g[k]);
      ok = d >= 0;
      v = v * 16 + d;
    }
    // A group with a non-hex digit is dropped whole; the garbage left in v is never used.
    if (ok) units.push_back(static_cast<char16_t>(v));
  }
  out += utf16_to_utf8(units);
}

}  // namespace

std::string decode_step_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("''")) {
      out += '\'';
      i += 2;
    } else if (rest.starts_with("\\\\")) {
      out += '\\';
      i += 2;
    } else if (rest.starts_with("\\S\\") && rest.size() > 3) {
      // Kept as written, with the character it carries (which may be an
      // apostrophe that must not pair with the next one).
      const std::size_t n = 3 + std::min(utf8_length(static_cast<unsigned char>(rest[3])), rest.size() - 3);
      // The min keeps a sequence cut off at the end of the input inside the input; a lead byte
      // 0xE4 with one byte left gives n = 4.
      out.append(rest.substr(0, n));
      i += n;
    } else if (rest.starts_with("\\X2\\")) {
      const std::size_t end = rest.find("\\X0\\", 4);
      decode_x2(rest.substr(4, end == std::string_view::npos ? std::string_view::npos : end - 4), out);
      // With no "\X0\", the rest of the input is taken as the run and decoding ends.
      i += end == std::string_view::npos ? rest.size() : end + 4;
    } else {
      out += rest[0];
      ++i;
    }
  }
  return out;
}

std::string part_name_from_bytes(std::string_view bytes) {
  const std::u32string text = decode_utf8(bytes);
  const std::size_t open = text.find(U'(');
  if (open == std::u32string::npos) return {};
  std::size_t index = 0;
  long depth = 0;
  StrState str = StrState::outside;
  std::u32string got;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char32_t c = text[i];
    // While inside a string, commas and brackets are not counted, so a name such as 'a,(b' stays
    // one attribute.
    if (str != StrState::outside || c == U'\'') {
      str = str_step(str, c);
      if (index == 2) got += c;
      continue;
    }
    if (c == U')') {
      if (depth == 0) break;
      --depth;
    } else if (c == U'(') {
      ++depth;
    } else if (c == U',' && depth == 0) {
      // Only commas at depth 0 separate attributes; index 2 is the third one.
      if (index >= 2) break;
      ++index;
      continue;
    }
    if (index == 2) got += c;
  }
  const std::u32string_view t = trim(got);
  // Anything but a quoted literal, such as "$", gives the empty name.
  if (t.size() < 2 || t.front() != U'\'' || t.back() != U'\'') return {};
  return decode_step_string(to_utf8(t.substr(1, t.size() - 2)));
}

std::string read_part_name(const ReadFile& model, const IfcEntity& root) {
  // A name running past the window has no closing apostrophe, so it becomes empty.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(root.length, kNameWindow)), '\0');
  if (!model.read_exact_at(root.offset, bytes.data(), bytes.size())) return {};
  return part_name_from_bytes(bytes);
}

std::string part_file_name(std::size_t number, std::string_view name) {
  std::u32string text = decode_utf8(name);
  for (char32_t& c : text)
    if (c != U'_' && !is_letter_or_number(c)) c = U'-';
  // For number 3 and " Level 1!", the name becomes "-Level-1-" and is trimmed to "Level-1", giving
  // "03-Level-1.ifc".
  std::size_t from = 0, to = text.size();
  while (from < to && text[from] == U'-') ++from;
  while (to > from && text[to - 1] == U'-') --to;
  std::u32string_view kept = std::u32string_view(text).substr(from, std::min(to - from, kMaxFileNameChars));
  char num[24];
  // "%02zu" pads to at least two digits; 123 stays "123".
  std::snprintf(num, sizeof num, "%02zu", number);
  return std::string(num) + "-" + (kept.empty() ? std::string("part") : to_utf8(kept)) + ".ifc";
}

}  // namespace dorv::ifcsplit
