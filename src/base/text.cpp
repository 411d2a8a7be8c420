/*
 * Turns raw bytes and filesystem paths into UTF-8 text and scans that text for Unicode white
 * space, stepping one code point at a time with ICU's U8_NEXT and U8_PREV. lossy_utf8 and
 * is_valid_utf8 share the same decoding loop, and path_text feeds path_utf8 into lossy_utf8 for
 * display. Trimming and splitting return views into the caller's buffer, so the input must outlive
 * the result. The hex and ASCII case helpers work byte by byte and leave non-ASCII bytes as they
 * are.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace dorv {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);  // ICU advances over the maximal invalid subpart
    // A negative c marks an ill-formed sequence, and the bytes from start to i all become one
    // U+FFFD, three bytes in UTF-8. For "a\xC3", the 'a' is copied and the lone \xC3 becomes one
    // replacement.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed sequences are copied as their original bytes, not re-encoded.
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string path_utf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(path_utf8(p)); }

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // An invalid byte ends the trim, so it stays at the front of the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV never steps back past begin, so the part already trimmed at the front is not scanned
    // again.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  // For "  a b\t" this gives "a b"; for text that is all white space it gives an empty view at its
  // end.
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::string_view> split_white_space(std::string_view utf8, std::size_t limit) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  int32_t i = 0, start = -1;
  // Once limit words are found, the rest of the text is not scanned.
  while (i < len && words.size() < limit) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    bool white = c >= 0 && u_isUWhiteSpace(c);
    if (white && start >= 0) {
      // The word ends at the first byte of the white space, so a multibyte space is never part of
      // it.
      words.push_back(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (!white && start < 0) {
      start = at;
    }
  }
  // A last word not followed by white space runs to the end of the text.
  if (start >= 0 && words.size() < limit) words.push_back(utf8.substr(static_cast<size_t>(start)));
  return words;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace dorv
