#pragma once
// Whether this machine can execute a file, told from its first bytes: an ELF
// executable or shared object of this build's own class, byte order and
// machine, or a script that names its interpreter ("#!").
#include <cstdint>
#include <span>

namespace dorv::platform::posix {

bool runnable_program(std::span<const std::uint8_t> file);

}  // namespace dorv::platform::posix
