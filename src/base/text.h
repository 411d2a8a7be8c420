#pragma once
// Turning operating-system bytes into text for pages.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

// UTF-8 with every maximal invalid subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A path's name as UTF-8, the one way portable code reads a path as text.
// Where the system names files in UTF-16 (Windows) the name is converted;
// where names are bytes (POSIX) they are given as they stand, so the text may
// not be valid UTF-8.
std::string path_utf8(const std::filesystem::path& p);

// The path that UTF-8 text names: the inverse of path_utf8.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path's name as text for display (invalid sequences replaced).
std::string path_text(const std::filesystem::path& p);

// The text without Unicode White_Space at either end. Invalid UTF-8 is kept
// as it is (it is not white space).
std::string_view trim_white_space(std::string_view utf8);

// The words between runs of Unicode White_Space, in order, at most limit of
// them (the first ones). Invalid UTF-8 is kept inside the words.
std::vector<std::string_view> split_white_space(std::string_view utf8, std::size_t limit = SIZE_MAX);

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// ASCII-only case folding, for rules that say "ASCII letter case".
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace dorv
