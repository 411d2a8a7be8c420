#pragma once
// The page command dorv_update and the task it starts.
#include <string_view>

#include "base/app.h"
#include "base/call.h"
#include "base/command_table.h"

namespace dorv::update {

// dorv_update's answer to an action: "check" or "install" start update_task
// unless an update is under way; every action answers the status record
// {state, current, version, notes, done, total, error}.
OJson update_status(App& app, std::string_view action);

// The check, then for install the download and installation; clears busy.
void update_task(App& app, bool install);

// Registers dorv_update, run at once.
void add_update_command(CommandTable& table);

}  // namespace dorv::update
