#pragma once
// How text inside an ISO 10303-21 string literal is read, the same by the
// scan, the relation rewrite and the name reader: an apostrophe ends the
// string (a doubled one ends and reopens it, so it stays inside), "\\" is
// one backslash, and the character after "\S\" belongs to the string
// whatever it is, an apostrophe included (ArchiCAD writes Shift-JIS text
// that way).
#include <cstdint>

namespace dorv::ifcsplit {

enum class StrState : std::uint8_t {
  outside,      // not in a string
  inside,       // in a string
  backslash,    // in a string, after "\"
  backslash_s,  // in a string, after "\S"
  escaped,      // in a string, after "\S\": the next character is text
};

constexpr StrState str_step(StrState s, char32_t c) {
  switch (s) {
    case StrState::outside: return c == '\'' ? StrState::inside : StrState::outside;
    case StrState::inside: return c == '\'' ? StrState::outside : c == '\\' ? StrState::backslash : StrState::inside;
    case StrState::backslash:
      if (c == '\\') return StrState::inside;
      if (c == 'S') return StrState::backslash_s;
      return c == '\'' ? StrState::outside : StrState::inside;
    case StrState::backslash_s:
      if (c == '\\') return StrState::escaped;
      return c == '\'' ? StrState::outside : StrState::inside;
    case StrState::escaped: return StrState::inside;
  }
  return s;
}

}  // namespace dorv::ifcsplit
