#pragma once
// An update proves that it starts on this machine before it replaces
// anything: the new program file is started with kSelfCheckVariable in its
// environment (never an argument: every argument names a file to open),
// loads what the program loads, prints its version and ends, with no
// window, no display and no claim on the single instance. Only the version
// that was offered, printed within the deadline by a program that then ends
// with status 0, passes.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace dorv::update {

inline constexpr const char* kSelfCheckVariable = "DORV_SELF_CHECK";
inline constexpr std::chrono::seconds kStartCheckDeadline{5};

// Fails with "the new version V cannot start on this machine: " and what
// happened (the start's error, its exit status and last line of error
// output, a signal, silence, or another version).
Result<void> check_it_starts(platform::Processes& processes, const std::filesystem::path& program,
                             const std::string& version, std::chrono::milliseconds deadline = kStartCheckDeadline);

}  // namespace dorv::update
