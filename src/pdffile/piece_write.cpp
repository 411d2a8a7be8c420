#include "pdffile/piece_write.h"

#include <cerrno>

#include "base/os_error.h"
#include "platform/fs.h"

namespace dorv::pdffile {

std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part";
  return p;
}

Result<void> write_piece(const std::filesystem::path& target, std::uint64_t offset, const Bytes& body, bool last) {
  auto part = part_path(target);
  // The part file is the program's own; it is never opened through a link,
  // which could lead the write anywhere. This is the text that opening
  // without following links gives.
  if (fs::is_link(part)) return fail(os_error_text(ELOOP));
  Result<fs::File> file = offset == 0 ? fs::File::create_truncate(part) : fs::File::open_write(part);
  if (!file) return fail(file.error());
  if (offset != 0) {
    auto size = file->size();
    if (!size) return fail(size.error());
    if (*size != offset) return fail("offset does not match");
  }
  if (auto w = file->write_all_at(offset, body.data(), body.size()); !w) return fail(w.error());
  if (!last) {
    if (auto c = file->close(); !c) return fail(c.error());
    return {};
  }
  if (auto s = file->sync_data(); !s) return fail(s.error());
  if (auto c = file->close(); !c) return fail(c.error());
  return fs::rename_replace(part, target);
}

}  // namespace dorv::pdffile
