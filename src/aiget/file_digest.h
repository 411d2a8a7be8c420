#pragma once
// SHA-256 of a whole file, read from disk in 1 MiB pieces.
#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/fs.h"

namespace dorv::aiget {

using Sha256 = std::array<std::uint8_t, 32>;

Result<Sha256> file_sha256(const fs::File& file);

// 64 lower-case hexadecimal characters, the high half of each byte first.
std::string digest_hex(const Sha256& digest);

}  // namespace dorv::aiget
