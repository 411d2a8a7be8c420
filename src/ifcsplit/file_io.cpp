#include "ifcsplit/file_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

IoResult<ReadFile> ReadFile::open(const std::filesystem::path& p) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  return ReadFile(fd);
}

ReadFile& ReadFile::operator=(ReadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<std::uint64_t> ReadFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_failure(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::size_t> ReadFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

IoResult<void> ReadFile::read_exact_at(std::uint64_t offset, void* buf, std::size_t n) const {
  auto got = read_at(offset, buf, n);
  if (!got) return std::unexpected(got.error());
  if (*got != n) return unexpected_eof();
  return {};
}

IoResult<WriteFile> WriteFile::create(const std::filesystem::path& p) {
  int fd;
  do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  return WriteFile(fd);
}

WriteFile& WriteFile::operator=(WriteFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<void> WriteFile::write_all(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

IoResult<std::uint64_t> WriteFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_failure(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> WriteFile::close() {
  int fd = std::exchange(fd_, -1);
  // A close interrupted on Linux has still released the descriptor.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_failure(errno);
  return {};
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

}  // namespace dorv::ifcsplit
