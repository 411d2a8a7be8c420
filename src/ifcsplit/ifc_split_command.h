#pragma once
// The page command dorv_ifc_split: splits a model in the work folder into
// the folder beside it.
#include "base/command_table.h"

namespace dorv::ifcsplit {

void add_ifc_split_command(CommandTable& table);

}  // namespace dorv::ifcsplit
