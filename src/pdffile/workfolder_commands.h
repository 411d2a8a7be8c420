#pragma once
// The six page commands on the work folder: list, read, write in pieces,
// tell the folder, delete and show.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/command_table.h"

namespace dorv::pdffile {

// dorv_list, dorv_read, dorv_write, dorv_folder, dorv_delete, dorv_show; all
// run at once.
void add_workfolder_commands(CommandTable& table);

// The value of an application/x-www-form-urlencoded pair "p=<value>": up to
// the first "&", "+" as a space, "%XX" as that byte, read as UTF-8 with
// invalid sequences replaced.
std::string form_value(std::string_view value);

// Most bytes one read answers or one piece carries.
inline constexpr std::uint64_t kMaxPiece = 0x2000000;

}  // namespace dorv::pdffile
