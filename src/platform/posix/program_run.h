#pragma once
// A program run to its end with its output read: the POSIX side of
// Processes::run.
#include <chrono>
#include <cstddef>

#include "platform/process.h"

namespace dorv::platform::posix {

// Forked from the calling thread, which waits for the child throughout, so
// the child's parent-death signal (tied to that thread) outlives it.
Result<ProgramRun> run_to_end(const ProcessSpec& spec, std::size_t max_output, std::chrono::milliseconds limit);

}  // namespace dorv::platform::posix
