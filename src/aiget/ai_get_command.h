#pragma once
// `dorv_ai_get`: starts or pauses the AI pack download and answers with the
// status record that the page polls ({state, done, total, error}).
#include <string_view>

#include "base/call.h"
#include "base/command_table.h"

namespace dorv::aiget {

// The command's whole behaviour for an action ("start", "pause" or any other
// text, which only asks): the download state is the managed `Get`, the pack
// the configured manifest, the AI folder the program's own or a usable
// sibling's. It never fails.
OJson ai_get_status(App& app, std::string_view action);

// Registers `dorv_ai_get`, run at once.
void add_ai_get_command(CommandTable& table);

}  // namespace dorv::aiget
