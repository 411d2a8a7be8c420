#pragma once
// Writing a file in pieces: each piece goes into "<target>.part" at its
// offset; the last one is flushed to the disk and renamed onto the target,
// so the target changes only once the whole document is on the disk. Each
// piece before the last starts its own write-back as it lands, so the disk
// works while the next piece travels and the last flush has little left.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/call.h"
#include "base/result.h"
#include "platform/fs.h"

namespace dorv::pdffile {

// Writes one piece of the file name in folder, reached from the folder's
// handle only. offset 0 starts (or restarts) the part file afresh: whatever
// had its name, a link or a file with other names, is removed first and
// never written through. A later offset must equal the part file's size
// ("offset does not match"). Errors are the system's text; after a failure
// the target is as it was.
Result<void> write_piece(const fs::Dir& folder, const std::filesystem::path& name, std::uint64_t offset,
                         const Body& body, bool last);

// The same for a target path, whose folder is opened by its path.
Result<void> write_piece(fs::FileSystem& files, const std::filesystem::path& target, std::uint64_t offset,
                         const Body& body, bool last);

}  // namespace dorv::pdffile
