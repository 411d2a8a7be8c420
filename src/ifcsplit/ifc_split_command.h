#pragma once
// The page command dorv_ifc_split: splits a model in the work folder into
// the folder beside it.
#include <string_view>

#include "base/command_table.h"
#include "ifcsplit/split_request.h"

namespace dorv::ifcsplit {

// The answer to dorv_ifc_split for the page's `path`, a model in the work
// folder: {"dir", "pieces"}, or the first error. The split runs as a
// blocking job, after any other split into the same folder has ended.
Result<OJson> ifc_split_request(App& app, std::string_view path, FolderLocks& locks);

// Registers dorv_ifc_split, a task.
void add_ifc_split_command(CommandTable& table);

}  // namespace dorv::ifcsplit
