#pragma once
// The system's errors as pages see them: the OS message, then
// " (os error N)" with the numeric code; and the code that callers branch
// on, decided here and nowhere else.
#include <string>
#include <system_error>

#include "base/result.h"

namespace dorv {

std::string os_error_text(std::error_code ec);
std::string os_error_text(int native);  // the system's own error number

// The system's failure as an error value: its text, and its code by kind
// (nothing there, a name taken, a link refused, a full disk, else io).
Error os_error(std::error_code ec);
Error os_error(int native);

// The text for a file that ended before a read was satisfied.
inline constexpr const char* kShortReadText = "failed to fill whole buffer";

// A file that ended before a read was satisfied.
inline std::unexpected<Error> short_read() { return fail(ErrorCode::short_read, kShortReadText); }

}  // namespace dorv
