/*
 * Converts between UTF-8, UTF-16 and code points with ICU's iteration macros, and answers
 * character-class and trimming questions through ICU property lookups. Malformed input becomes
 * U+FFFD instead of failing. decode_utf8 and utf16_to_utf8 read text; append_utf8 and to_utf8
 * write it.
 */
#include "ifcsplit/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace dorv::ifcsplit {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each byte yields at most one code point, so the byte count bounds the output and one reserve
  // is enough.
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);  // steps over one maximal invalid subpart at a time
    // U8_NEXT gives a negative c for an invalid sequence; for example, a cut-off three-byte
    // sequence followed by an ASCII letter yields one U+FFFD, then the letter.
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf16_to_utf8(const std::vector<char16_t>& units) {
  std::string out;
  const auto len = static_cast<int32_t>(units.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(units.data(), i, len, c);
    // U16_NEXT returns an unpaired surrogate as itself, not as an error, so it is replaced here; a
    // proper pair arrives already combined into one supplementary code point.
    append_utf8(out, U_IS_SURROGATE(c) ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

// The range picks the encoded length. For example, U+00E9 is below 0x800: 0xC0|(0xE9>>6) gives
// 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  // At least one byte per code point; longer encodings grow the string as needed.
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_letter_or_number(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Decimal digits are not Alphabetic, so the category test is needed to accept them.
  const auto cat = u_charType(u);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

std::u32string_view trim_start(std::u32string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_white_space(s[i])) ++i;
  return s.substr(i);
}

std::u32string_view trim_end(std::u32string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_white_space(s[n - 1])) --n;
  return s.substr(0, n);
}

}  // namespace dorv::ifcsplit
