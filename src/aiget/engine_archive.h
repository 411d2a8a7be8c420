#pragma once
// Unpacking the engine archive: only the server executable and the shared
// libraries it loads are taken, flat, under their file names; every other
// entry is left out. Names with "/", "\", "..", absolute paths or links never
// reach the file system as paths: only the part after the last separator is
// used, and only when it passes the character rule.
// What each system does here: the README's "Windows and Linux" table.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/fs.h"

namespace dorv::aiget {

// Whether an entry's file name (the part after the last separator) is one
// the engine needs, by each system's rule.
bool engine_file_wanted_windows(std::string_view file_name);
bool engine_file_wanted_linux(std::string_view file_name);
bool engine_file_wanted(std::string_view file_name);  // this system's rule

// More than this in all is no engine: the unpacking stops with "engine too
// large" before it fills the disk.
inline constexpr std::uint64_t kEngineMaxBytes = 4ull << 30;

// Unpacks the archive's engine files into the folder (made with its
// parents). Errors are the ZIP reader's or the system's text, or
// "no engine in the pack". Files written before an error stay.
Result<void> unpack_engine(fs::FileSystem& files, const std::filesystem::path& archive,
                           const std::filesystem::path& dest);

}  // namespace dorv::aiget
