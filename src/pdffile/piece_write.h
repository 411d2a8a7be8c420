#pragma once
// Writing a file in pieces: each piece goes into "<target>.part" at its
// offset; the last one is flushed to the disk and renamed onto the target,
// so the target changes only once the whole document is on the disk.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/call.h"
#include "base/result.h"

namespace dorv::pdffile {

// The target with ".part" appended to its file name.
std::filesystem::path part_path(const std::filesystem::path& target);

// Writes one piece. offset 0 starts (or restarts) the part file; a later
// offset must equal the part file's size ("offset does not match"). Errors
// are the system's text; after a failure the target is as it was.
Result<void> write_piece(const std::filesystem::path& target, std::uint64_t offset, const Bytes& body, bool last);

}  // namespace dorv::pdffile
