#include "ifcsplit/file_io.h"

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"

namespace dorv::ifcsplit {

std::unexpected<IoError> os_failure(int errnum) {
  return std::unexpected(IoError{IoError::Kind::os, os_error_text(errnum)});
}

std::unexpected<IoError> invalid_data(std::string message) {
  return std::unexpected(IoError{IoError::Kind::invalid_data, std::move(message)});
}

std::unexpected<IoError> unexpected_eof() {
  return std::unexpected(IoError{IoError::Kind::unexpected_eof, kShortReadText});
}

std::unexpected<IoError> no_space() { return os_failure(ENOSPC); }

namespace {
std::unexpected<IoError> os_text(std::string text) {
  return std::unexpected(IoError{IoError::Kind::os, std::move(text)});
}
}  // namespace

IoResult<ReadFile> ReadFile::open(const std::filesystem::path& p) {
  // Only a regular file opens, told on the handle that is read: a folder,
  // pipe or device put in the model's place after the command looked is
  // refused as the command refuses it. A name that is gone keeps the
  // system's text.
  auto f = fs::File::open_read(p);
  if (!f) {
    auto there = fs::stat_follow(p);
    return os_text(there && !there->regular ? kNotFoundText : f.error());
  }
  return ReadFile(std::move(*f));
}

IoResult<std::uint64_t> ReadFile::size() const {
  auto n = file_.size();
  if (!n) return os_text(n.error());
  return *n;
}

IoResult<std::size_t> ReadFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  auto got = file_.read_at(offset, buf, n);
  if (!got) return os_text(got.error());
  return *got;
}

IoResult<void> ReadFile::read_exact_at(std::uint64_t offset, void* buf, std::size_t n) const {
  auto got = read_at(offset, buf, n);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return unexpected_eof();
  return {};
}

IoResult<WriteFile> WriteFile::create(const std::filesystem::path& p) {
  auto f = fs::File::create_fresh(p);
  if (!f) return os_text(f.error());
  return WriteFile(std::move(*f));
}

IoResult<void> WriteFile::write_all(const void* data, std::size_t n) {
  if (auto r = file_.append(data, n); !r) return os_text(r.error());
  return {};
}

IoResult<std::uint64_t> WriteFile::size() const {
  auto n = file_.size();
  if (!n) return os_text(n.error());
  return *n;
}

IoResult<void> WriteFile::close() {
  if (auto r = file_.close(); !r) return os_text(r.error());
  return {};
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto r = fs::rename_replace(from, to); !r) return os_text(r.error());
  return {};
}

}  // namespace dorv::ifcsplit
