/*
 * Writes a document through a "<name>.part" file one piece at a time, and renames it onto the
 * target only after the last piece is flushed. The folder overload does the work from an open
 * folder handle; the path overload only opens the target's folder and hands over. Pieces must come
 * in order, each offset equal to the bytes written so far.
 */
#include "pdffile/piece_write.h"

namespace dorv::pdffile {

Result<void> write_piece(const fs::Dir& folder, const std::filesystem::path& name, std::uint64_t offset,
                         const Body& body, bool last) {
  auto part = fs::part_path(name);
  // create_fresh at offset 0 replaces any earlier part file, so a restarted upload begins empty.
  Result<fs::File> file = offset == 0 ? folder.create_fresh(part) : folder.open_write(part);
  if (!file) return fail(file.error());
  if (offset != 0) {
    auto size = file->size();
    if (!size) return fail(size.error());
    // Keeps the order: a piece that is resent or skipped finds a size other than its offset and is
    // refused.
    if (*size != offset) return fail("offset does not match");
  }
  if (auto w = file->write_body_at(offset, body); !w) return fail(w.error());
  if (!last) {
    // Only a hint, which some file systems refuse: the last piece's flush
    // decides whether the bytes are on the disk.
    if (!body.empty()) (void)file->start_writeback(offset, body.size());
    if (auto c = file->close(); !c) return fail(c.error());
    return {};
  }
  // Flushing before the rename means the target never names a file whose bytes are not yet on the
  // disk.
  if (auto done = fs::flush_and_close(*file); !done) return done;
  return folder.rename_replace(part, name);
}

Result<void> write_piece(fs::FileSystem& files, const std::filesystem::path& target, std::uint64_t offset,
                         const Body& body, bool last) {
  std::filesystem::path parent = target.parent_path();
  // A bare name has an empty parent, so the current folder is used.
  auto folder = files.open_dir(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return fail(folder.error());
  return write_piece(*folder, target.filename(), offset, body, last);
}

}  // namespace dorv::pdffile
