#pragma once
// Once per launch, a little after the window appeared, the program looks for
// an update itself and offers it in a dialog.
#include <chrono>
#include <string>

#include "base/app.h"

namespace dorv::update {

// Started by the setup hook as a detached task: waits 8 seconds, checks
// once, asks the user, then downloads, installs and restarts, or tells why
// that failed.
void update_install_flow(App& app);
// The same with another wait, for tests.
void update_install_flow_after(App& app, std::chrono::milliseconds wait);

// The texts of the two dialogs.
std::string update_dialog_title(const std::string& app);
std::string update_confirm_message(const std::string& app, const std::string& version, const std::string& current);
std::string update_failed_message(const std::string& app, const std::string& error);

// Blocking jobs on the runtime's pool; each waits for the user.
// true: "Update now"; "Later" or closing the dialog: false.
bool update_confirm_prompt(App& app, const std::string& title, const std::string& message);
void update_failed_notice(App& app, const std::string& title, const std::string& message);

}  // namespace dorv::update
