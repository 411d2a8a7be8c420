#pragma once
// The standard reason phrase of an HTTP status code.
#include <string_view>

namespace dorv::update {

// "Not Found" for 404; "<unknown status code>" for a code without one.
std::string_view http_reason(int status);

}  // namespace dorv::update
