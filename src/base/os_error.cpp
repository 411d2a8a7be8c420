#include "base/os_error.h"

namespace dorv {

std::string os_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string os_error_text(int errnum) {
  return os_error_text(std::error_code(errnum, std::system_category()));
}

}  // namespace dorv
