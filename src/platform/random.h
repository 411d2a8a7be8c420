#pragma once
// The operating system's random source, for secrets such as the local AI
// engine's key.
// What each system does here: the README's "Windows and Linux" table.
#include <cstddef>

#include "base/result.h"

namespace dorv::platform {

// Fills the buffer with random bytes; the system's error text on failure.
Result<void> os_random(void* buf, std::size_t n);

}  // namespace dorv::platform
