#pragma once
// In the web process: the SHA-256 of the file this extension was loaded
// from, the name by which it tells the program what it is.
#include <string>

namespace dorv::platform::bridge {

// 64 lower-case hexadecimal digits; empty when the file cannot be read.
std::string own_digest();

}  // namespace dorv::platform::bridge
