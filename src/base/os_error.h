#pragma once
// The system's error text as pages see it: the OS message, then
// " (os error N)" with the numeric code.
#include <string>
#include <system_error>

namespace dorv {

std::string os_error_text(std::error_code ec);
std::string os_error_text(int errnum);  // an errno value

// The text for a file that ended before a read was satisfied.
inline constexpr const char* kShortReadText = "failed to fill whole buffer";

}  // namespace dorv
