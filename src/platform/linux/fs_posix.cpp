// POSIX side of the file-system details.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "base/os_error.h"
#include "platform/fs.h"

namespace dorv::fs {

namespace {
std::unexpected<Error> errno_fail() { return fail(os_error_text(errno)); }

std::int64_t to_ms(const struct timespec& ts) {
  // Rounded down, also before 1970.
  std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000;
  return ms + ts.tv_nsec / 1000000;
}
}  // namespace

namespace {
FileInfo info_of(const struct stat& st) {
  FileInfo f;
  f.dir = S_ISDIR(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.link = S_ISLNK(st.st_mode);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified_ms = to_ms(st.st_mtim);
  return f;
}
}  // namespace

std::optional<FileInfo> stat_follow(const stdfs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

std::optional<FileInfo> stat_nofollow(const stdfs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

Result<void> make_dir(const stdfs::path& p) {
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return errno_fail();
  return {};
}

Result<stdfs::path> canonical(const stdfs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return errno_fail();
  stdfs::path out(r);
  std::free(r);
  return out;
}

bool is_link(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<void> list_dir(const stdfs::path& folder, const std::function<void(const DirEntry&)>& each) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_fail();
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    int e = errno;
    ::close(dfd);
    return fail(os_error_text(e));
  }
  while (struct dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry e;
    e.name = stdfs::path(std::string(name));
    e.link = S_ISLNK(st.st_mode);
    e.dir = S_ISDIR(st.st_mode);
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified_ms = to_ms(st.st_mtim);
    each(e);
  }
  ::closedir(d);
  return {};
}

File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_read(const stdfs::path& p) {
  // Opened without waiting, so that a pipe put where a file was expected
  // cannot hold the opener until some writer comes; reads wait as usual.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_fail();
  File f(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_fail();
  return f;
}

Result<File> File::create_truncate(const stdfs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_fail();
  return File(fd);
}

Result<File> File::create_fresh(const stdfs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errno_fail();
  // O_EXCL: a name that another process filled again meanwhile, link or
  // not, is a failure rather than a file to write.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno_fail();
  return File(fd);
}

Result<File> File::open_write(const stdfs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno_fail();
  return File(fd);
}

bool File::is_regular() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::is_directory() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_fail();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<Bytes> File::read_exact_at(std::uint64_t offset, std::size_t n) const {
  Bytes out(n);
  auto got = read_at(offset, out.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return fail(kShortReadText);
  return out;
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error_text(EINVAL));
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<void> File::append(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

Result<void> File::write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error_text(EINVAL));
  std::size_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd_, data + put, n - put, static_cast<off_t>(offset + put));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    put += static_cast<std::size_t>(r);
  }
  return {};
}

Result<void> File::sync_data() {
  if (::fdatasync(fd_) != 0) return errno_fail();
  return {};
}

Result<void> File::close() {
  int fd = std::exchange(fd_, -1);
  // An interrupted close on Linux has still released the descriptor.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_fail();
  return {};
}

Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_fail();
  return {};
}

Result<void> write_file_atomic(const stdfs::path& target, std::string_view content) {
  std::random_device rd;
  stdfs::path tmp = target;
  tmp += ".tmp" + std::to_string(rd() % 1000000);
  auto f = File::create_truncate(tmp);
  if (!f) return fail(f.error());
  auto ok = f->write_all_at(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (ok) ok = f->sync_data();
  if (ok) ok = f->close();
  if (ok) ok = rename_replace(tmp, target);
  if (!ok) {
    std::error_code ec;
    stdfs::remove(tmp, ec);
    return ok;
  }
  return {};
}

}  // namespace dorv::fs
