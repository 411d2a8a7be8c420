#pragma once
// The user is told when the pages cannot reach the program in this run (the
// page channel's web process extension could not be written, did not
// announce itself, or is not the program's own): the pages still show, but
// every call they make is refused.
#include <string>

#include "base/app.h"

namespace dorv {

// The notice's text; why says what went wrong, as one sentence.
std::string channel_notice_text(const std::string& app, const std::string& why);

// Shows the notice as an error dialog from a blocking job, so the caller
// (the main thread) goes on at once.
void tell_channel_unavailable(App& app, const std::string& why);

}  // namespace dorv
