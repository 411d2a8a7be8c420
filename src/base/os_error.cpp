/*
 * Turns a system error into the page's text, the OS message then " (os error N)", and into an
 * Error whose code names a few kinds, any other failure being io.
 */
#include "base/os_error.h"

namespace dorv {

std::string os_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string os_error_text(int native) { return os_error_text(std::error_code(native, std::system_category())); }

namespace {
// Compared through the portable conditions, so one table serves every system.
ErrorCode code_of(std::error_code ec) {
  // Comparing against std::errc conditions rather than raw numbers maps each system's native codes
  // to the same kinds.
  if (ec == std::errc::no_such_file_or_directory) return ErrorCode::not_found;
  if (ec == std::errc::file_exists) return ErrorCode::exists;
  if (ec == std::errc::too_many_symbolic_link_levels) return ErrorCode::link;
  if (ec == std::errc::no_space_on_device) return ErrorCode::no_space;
  return ErrorCode::io;
}
}  // namespace

Error os_error(std::error_code ec) { return Error{code_of(ec), os_error_text(ec)}; }

Error os_error(int native) { return os_error(std::error_code(native, std::system_category())); }

}  // namespace dorv
