#pragma once
// Delivers admitted page calls to the command bodies: at-once commands run on
// the calling (main) thread, task commands on the runtime.
#include "base/app.h"
#include "base/call.h"
#include "base/command_table.h"

namespace dorv {

// Every command whose body this build has.
CommandTable program_commands();

// True when the name is a command of the table (the call is then answered,
// now or later); false leaves the call unanswered for the caller to refuse
// with "Command X not found".
bool dispatch_invoke(App& app, const CommandTable& table, Call&& call);

}  // namespace dorv
