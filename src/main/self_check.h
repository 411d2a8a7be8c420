#pragma once
// The program's side of an update's start check (update/start_check.h):
// started with the check's variable in its environment, it does what a
// start does short of a window: builds its context from the embedded
// configuration and loads its web process extension as a web process will,
// then prints its version and ends. No display, no single-instance claim,
// nothing of the user's is touched.
#include <functional>

#include "base/result.h"

namespace dorv {

// load_web_side: writes the extension out and loads it here. Returns the
// exit status: 0 after the version on standard output, 1 with the reason
// on standard error.
int run_self_check(const std::function<Result<void>()>& load_web_side);

}  // namespace dorv
