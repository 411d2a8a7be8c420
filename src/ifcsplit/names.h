#pragma once
// Part names (the Name attribute of a part's root) and part file names.
#include <cstddef>
#include <string>
#include <string_view>

#include "ifcsplit/file_io.h"
#include "ifcsplit/model.h"

namespace dorv::ifcsplit {

inline constexpr std::size_t kNameWindow = 4096;
inline constexpr std::size_t kMaxFileNameChars = 40;

// The text of an ISO 10303-21 string literal (between its apostrophes),
// decoded: "''" is an apostrophe, "\\" a backslash, "\X2\...\X0\" UTF-16
// code units; "\S\" with its character and the other escapes stay as they
// are.
std::string decode_step_string(std::string_view body);

// The display name in an entity's bytes: its third attribute when that is a
// string; empty otherwise.
std::string part_name_from_bytes(std::string_view bytes);

// Reads at most the first 4096 bytes of the root; a read error gives the
// empty name.
std::string read_part_name(const ReadFile& model, const IfcEntity& root);

// "03-Level-1.ifc": the number, at least two digits, then the name with
// everything but letters, numbers and "_" made "-", trimmed of "-" and cut
// to 40 characters ("part" when nothing is left).
std::string part_file_name(std::size_t number, std::string_view name);

}  // namespace dorv::ifcsplit
