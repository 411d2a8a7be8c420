#pragma once
// The Unicode character data the splitter needs, from ICU: white space,
// letters and numbers, and lossy UTF-8 / UTF-16 decoding.
#include <string>
#include <string_view>
#include <vector>

namespace dorv::ifcsplit {

inline constexpr char32_t kReplacement = 0xFFFD;

// Code points of UTF-8 bytes; one U+FFFD per maximal invalid subsequence.
std::u32string decode_utf8(std::string_view bytes);

// UTF-16 code units as UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::vector<char16_t>& units);

void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view text);

// The White_Space property.
bool is_white_space(char32_t c);

// A letter or number: the Alphabetic property, or the general categories
// Nd, Nl and No.
bool is_letter_or_number(char32_t c);

// The text without White_Space characters at the start, the end, or both.
std::u32string_view trim_start(std::u32string_view s);
std::u32string_view trim_end(std::u32string_view s);
inline std::u32string_view trim(std::u32string_view s) { return trim_start(trim_end(s)); }

}  // namespace dorv::ifcsplit
