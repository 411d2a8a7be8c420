#include "ifcsplit/file_io.h"

#include "base/os_error.h"

namespace dorv::ifcsplit {

Result<ReadFile> ReadFile::open(fs::FileSystem& files, const std::filesystem::path& p) {
  // Only a regular file opens, told on the handle that is read: a folder,
  // pipe or device put in the model's place after the command looked is
  // refused as the command refuses it. A name that is gone keeps the
  // system's text.
  auto f = files.open_read(p);
  if (!f) {
    auto there = files.stat(p);
    if (there && !there->regular) return fail(ErrorCode::not_a_file, kNotFoundText);
    return fail(f.error());
  }
  return ReadFile(std::move(*f));
}

Result<std::uint64_t> ReadFile::size() const { return file_.size(); }

Result<std::size_t> ReadFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  return file_.read_at(offset, buf, n);
}

Result<void> ReadFile::read_exact_at(std::uint64_t offset, void* buf, std::size_t n) const {
  auto got = read_at(offset, buf, n);
  if (!got) return fail(got.error());
  if (*got != n) return short_read();
  return {};
}

Result<WriteFile> WriteFile::create(fs::FileSystem& files, const std::filesystem::path& p) {
  auto f = files.create_fresh(p);
  if (!f) return fail(f.error());
  return WriteFile(std::move(*f));
}

Result<void> WriteFile::write_all(const void* data, std::size_t n) { return file_.append(data, n); }

Result<std::uint64_t> WriteFile::size() const { return file_.size(); }

// What was written reaches the disk before the file takes its final name.
Result<void> WriteFile::close() { return fs::flush_and_close(file_); }

}  // namespace dorv::ifcsplit
