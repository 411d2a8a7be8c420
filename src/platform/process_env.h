#pragma once
// Process-wide details: environment variables, the running executable, and
// threads with a chosen stack size.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace dorv::platform {

void set_env(const std::string& name, const std::string& value);
std::optional<std::string> get_env(const std::string& name);

// Raises the soft limit of open files to the hard limit (where the system
// has such limits); the processes started afterwards inherit it.
void raise_open_file_limit();

// The path of the running executable, when the system can tell.
std::optional<std::filesystem::path> current_exe();

// Runs fn on a new thread with the given stack size and name, and waits for
// it. Fails with the system's error text when the thread cannot be made.
Result<void> run_on_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> fn);

// Runs fn on a new detached thread with the given name; nobody waits for it.
// Fails with the system's error text when the thread cannot be made, and fn
// is then not run.
Result<void> start_detached_thread(const std::string& name, std::function<void()> fn);

}  // namespace dorv::platform
