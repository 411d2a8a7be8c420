#pragma once
// The page command dorv_update and the task it starts.
#include <string>

#include "base/app.h"
#include "base/call.h"
#include "base/command_table.h"

namespace dorv::update {

// "check" or "install" start update_task unless an update is under way;
// every action answers the status record.
OJson dorv_update(App& app, const std::string& action);

// The check, then for install the download and installation; clears busy.
void update_task(App& app, bool install);

void add_update_command(CommandTable& table);

}  // namespace dorv::update
