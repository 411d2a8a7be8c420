// POSIX side of the file-system details.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/linux/beneath.h"

namespace dorv::fs {

namespace {
// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::unexpected<Error> errno_fail() { return fail(os_error(errno)); }

// What opening beneath a folder says: EXDEV there means a ".." or an
// absolute path, a place outside the folder, which callers treat as a link.
Error beneath_error(int e) { return e == EXDEV ? Error{ErrorCode::link, os_error_text(e)} : os_error(e); }

// For example, tv_sec=-2 and tv_nsec=500000000 (1.5 s before 1970) give -2000+500 = -1500. tv_nsec
// is never negative, so adding it to whole seconds rounds down.
std::int64_t to_ms(const struct timespec& ts) {
  // Rounded down, also before 1970.
  std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000;
  return ms + ts.tv_nsec / 1000000;
}
}  // namespace

namespace {
// With lstat, a link gets link set and neither dir nor regular; with stat, link is never set.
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

// ENOSPC is the POSIX code for a full disk.
Error no_space_error() { return os_error(ENOSPC); }

// Follows links; any failure, including a missing path or denied access, gives nullopt.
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

// Only the last component is made, with 0777 narrowed by the process umask; EEXIST is not a
// failure.
Result<void> make_dir(const stdfs::path& p) {
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return errno_fail();
  return {};
}

// realpath with nullptr allocates its result with malloc, hence the free after copying it into a
// path.
Result<stdfs::path> canonical(const stdfs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return errno_fail();
  stdfs::path out(r);
  std::free(r);
  return out;
}

// True only for the link itself; a path that cannot be stated counts as no link.
bool is_link(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Walks the folder open at dfd; takes dfd over.
Result<void> list_fd(int dfd, const std::function<void(const DirEntry&)>& each) {
  // On success, fdopendir takes dfd over and closedir later closes it; on failure it is closed
  // here, so the caller never closes dfd.
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(dfd);
    return fail(os_error(e));
  }
  while (struct dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry that vanished since readdir, or cannot be stated, is skipped rather than failing
    // the whole listing; without following, a link is reported as itself.
    if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry e;
    e.name = stdfs::path(std::string(name));
    e.link = S_ISLNK(st.st_mode);
    e.dir = S_ISDIR(st.st_mode);
    // A folder has no size of its own in a listing (the system's block size
    // here, nothing on Windows).
    e.size = e.dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified_ms = to_ms(st.st_mtim);
    each(e);
  }
  ::closedir(d);
  return {};
}

// Keeps only regular files: anything else (a pipe, a socket, a device, a
// folder) is closed and answered as missing. The check is made on the open
// handle, which was opened without blocking; blocking is back on for the
// reads and writes that follow.
Result<int> regular_only(int fd) {
  // ENXIO: a pipe without a reader, a socket, a device without its driver.
  if (fd < 0) return fail(beneath_error(errno == ENXIO ? ENOENT : errno));
  // fstat on the handle checks the object actually opened, not whatever the name points to by now.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(os_error(e));
  }
  // A folder, pipe, socket or device is closed here and reported as ENOENT, so callers see it as
  // missing.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(os_error(ENOENT));
  }
  // O_NONBLOCK was set only so that opening a pipe does not wait; clearing it lets later reads and
  // writes wait as usual. If F_GETFL fails, the flag stays set.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// O_NONBLOCK keeps open from waiting on a pipe's other end, O_NOCTTY keeps a terminal from
// becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// O_CREAT with O_EXCL fails if anything reappears at the name after the unlink, and O_NOFOLLOW
// refuses a link in the last place.
constexpr int kFreshFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFreshMode = 0644;

// Returns -1 with errno set; O_DIRECTORY makes anything but a folder fail with ENOTDIR.
int dir_fd(const stdfs::path& p) { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

// list_fd takes dfd over, so nothing is closed here.
Result<void> list_dir(const stdfs::path& folder, const std::function<void(const DirEntry&)>& each) {
  int dfd = dir_fd(folder);
  if (dfd < 0) return errno_fail();
  return list_fd(dfd, each);
}


// The moved-from handle gets -1, so its destructor closes nothing and each descriptor has one
// owner.
Dir::Dir(Dir&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
// The held descriptor is closed before the other is taken; the self check keeps a self-move from
// closing its own descriptor.
Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

// Without following, the path is walked from its root by open_dir, so each step stays beneath the
// root; for example, "/home/u/x" opens "/" and then "home/u/x" beneath it. A relative path is
// refused through EXDEV, which gives ErrorCode::link.
Result<Dir> Dir::open(const stdfs::path& p, bool follow_links) {
  if (follow_links) {
    int fd = dir_fd(p);
    if (fd < 0) return errno_fail();
    return Dir(fd);
  }
  if (!p.is_absolute()) return fail(beneath_error(EXDEV));
  auto top = open(p.root_path());
  if (!top) return fail(top.error());
  return top->open_dir(p.relative_path());
}

// Either way the path is resolved beneath fd_; beneath_error turns EXDEV, a place outside, into
// ErrorCode::link.
Result<Dir> Dir::open_dir(const stdfs::path& rel, bool create) const {
  int fd = create ? platform::posix::make_dirs_beneath(fd_, rel.native())
                  : platform::posix::open_beneath(fd_, rel.native(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail(beneath_error(errno));
  return Dir(fd);
}

// name is taken relative to fd_, and a link in the last place is reported rather than followed.
std::optional<FileInfo> Dir::stat(const stdfs::path& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info_of(st);
}

// The entry is stated first because unlinkat needs AT_REMOVEDIR for a folder; a folder that is not
// empty fails.
Result<void> Dir::remove(const stdfs::path& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_fail();
  if (::unlinkat(fd_, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return errno_fail();
  return {};
}

// Both names are relative to the same descriptor, so the rename stays within this folder and
// replaces the target in one step.
Result<void> Dir::rename_replace(const stdfs::path& from, const stdfs::path& to) const {
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return errno_fail();
  return {};
}

Result<void> Dir::list(const std::function<void(const DirEntry&)>& each) const {
  // A new descriptor for "." is opened because list_fd takes over the one it gets, and fd_ must
  // stay open for this Dir.
  int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_fail();
  return list_fd(dfd, each);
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

// A pipe opens at once because of O_NONBLOCK and is then turned away by regular_only as missing.
Result<File> File::open_read(const stdfs::path& p) {
  auto fd = regular_only(::open(p.c_str(), O_RDONLY | kOpenFlags));
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::create_truncate(const stdfs::path& p) {
  // O_TRUNC empties an existing file; a new one gets 0666 narrowed by the umask.
  auto fd = regular_only(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0666));
  if (!fd) return fail(fd.error());
  return File(*fd);
}

// Without O_CREAT, a missing file fails with ENOENT.
Result<File> File::open_write(const stdfs::path& p) {
  auto fd = regular_only(::open(p.c_str(), O_WRONLY | kOpenFlags));
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::create_fresh(const stdfs::path& p) {
  // Unlinking first means a link or hard-linked file at p is replaced, not written through; ENOENT
  // just means nothing was there.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errno_fail();
  int fd = ::open(p.c_str(), kFreshFlags, kFreshMode);
  if (fd < 0) return errno_fail();
  return File(fd);
}

Result<File> File::open_read(const Dir& dir, const stdfs::path& rel) {
  // rel is resolved beneath the folder's descriptor, not from the current directory.
  auto fd = regular_only(platform::posix::open_beneath(dir.fd_, rel.native(), O_RDONLY | kOpenFlags));
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::open_write(const Dir& dir, const stdfs::path& rel) {
  auto fd = regular_only(platform::posix::open_beneath(dir.fd_, rel.native(), O_WRONLY | kOpenFlags));
  if (!fd) return fail(fd.error());
  File f(*fd);
  // A second name may lie anywhere, and writing here would change it there.
  struct stat st;
  // On any return below, f's destructor closes the descriptor. An st_nlink above 1 means another
  // name shares the file, and it is refused as ENOENT.
  if (::fstat(f.fd_, &st) != 0) return errno_fail();
  if (st.st_nlink != 1) return fail(os_error(ENOENT));
  return f;
}

Result<File> File::create_fresh(const Dir& dir, const stdfs::path& rel) {
  // The parent is reached by open_dir, so the folder that will hold the file lies beneath dir.
  auto folder = dir.open_dir(rel.parent_path());
  if (!folder) return fail(folder.error());
  const stdfs::path name = rel.filename();
  // With flag 0, unlinkat does not remove a folder, so a folder at the name fails here.
  if (::unlinkat(folder->fd_, name.c_str(), 0) != 0 && errno != ENOENT) return errno_fail();
  int fd = ::openat(folder->fd_, name.c_str(), kFreshFlags, kFreshMode);
  if (fd < 0) return errno_fail();
  return File(fd);
}

// The size comes from the open handle, so it is that of the file actually open, even if the name
// has since been replaced.
Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_fail();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<Bytes> File::read_exact_at(std::uint64_t offset, std::size_t n) const {
  Bytes out(n);
  auto got = read_at(offset, out.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return short_read();
  return out;
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  // off_t is signed, so an offset above LLONG_MAX would turn negative; it fails with EINVAL before
  // any read.
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    // pread may return fewer bytes than asked; the loop goes on at offset+got until n is reached
    // or pread returns 0 at the file's end. EINTR retries the same call.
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

// write uses and advances the file position; a partial write is continued from where it stopped.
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

// pwrite leaves the file position as it is; a partial write is continued at offset+put.
Result<void> File::write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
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

// fdatasync flushes the data and only the metadata needed to read it back.
Result<void> File::sync_data() {
  if (::fdatasync(fd_) != 0) return errno_fail();
  return {};
}

Result<void> File::close() {
  // fd_ is cleared first, so a second close or the destructor never closes the descriptor again.
  int fd = std::exchange(fd_, -1);
  // An interrupted close on Linux has still released the descriptor.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_fail();
  return {};
}

// Both names must be on one file system; an existing target is replaced in one step.
Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_fail();
  return {};
}

namespace {
// Streams the rest of in into out: in the kernel where it can, else through
// a buffer.
Result<void> copy_stream(int in, int out) {
  // With null offsets, copy_file_range uses and advances both files' positions, so the buffered
  // loop can carry on where it stopped. Each call copies up to 1 GiB, and 0 means the input has
  // ended.
  bool kernel = true;
  for (;;) {
    if (kernel) {
      ssize_t r = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (r > 0) continue;
      if (r == 0) return {};
      if (errno == EINTR) continue;
      // These errors mean the kernel path does not serve this pair, for example files on different
      // file systems or a kernel without the call, so the buffered loop takes over; any other
      // error fails.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno_fail();
      kernel = false;  // nothing was copied by the failed call
    }
    // One 1 MiB buffer per thread, made on first use and kept.
    static thread_local std::vector<char> buf(1 << 20);
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    if (r == 0) return {};
    // Loops until all r bytes that were read are written, since write may take fewer.
    for (ssize_t put = 0; put < r;) {
      ssize_t w = ::write(out, buf.data() + put, static_cast<std::size_t>(r - put));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_fail();
      }
      put += w;
    }
  }
}
}  // namespace

// O_NOFOLLOW makes a link at from fail; O_NONBLOCK lets a pipe open without waiting, and fstat
// then refuses it. source owns in and closes it on every return.
Result<void> copy_file_atomic(const stdfs::path& from, const stdfs::path& to) {
  // Not following a link, and not waiting on a pipe that took the name.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno_fail();
  File source(in);
  struct stat st;
  if (::fstat(in, &st) != 0) return errno_fail();
  if (!S_ISREG(st.st_mode)) return fail(ErrorCode::not_a_file, "not a file");
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

  // The suffix is a number below one million; O_EXCL then fails if that name already exists rather
  // than writing into it.
  std::random_device rd;
  stdfs::path tmp = to;
  tmp += ".copy" + std::to_string(rd() % 1000000);
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return errno_fail();
  File target(out);
  // The copy keeps the permission bits: an executable stays one.
  Result<void> ok = ::fchmod(out, st.st_mode & 0777) == 0 ? Result<void>{} : errno_fail();
  // Copy, sync, close and rename run in that order, each only when every step before it succeeded.
  if (ok) ok = copy_stream(in, out);
  if (ok) ok = target.sync_data();
  if (ok) ok = target.close();
  if (ok) ok = rename_replace(tmp, to);
  // Any failure removes the temporary file, ignoring errors through error_code; since no rename
  // happened, the target keeps its old content.
  if (!ok) {
    std::error_code ec;
    stdfs::remove(tmp, ec);
  }
  return ok;
}

Result<void> write_file_atomic(const stdfs::path& target, std::string_view content) {
  std::random_device rd;
  stdfs::path tmp = target;
  tmp += ".tmp" + std::to_string(rd() % 1000000);
  // create_truncate empties anything already at the temporary name, and regular_only refuses it if
  // it is not a regular file.
  auto f = File::create_truncate(tmp);
  if (!f) return fail(f.error());
  auto ok = f->write_all_at(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (ok) ok = f->sync_data();
  if (ok) ok = f->close();
  // Syncing and closing before the rename means readers of target see either the old content or
  // all of the new.
  if (ok) ok = rename_replace(tmp, target);
  if (!ok) {
    std::error_code ec;
    stdfs::remove(tmp, ec);
    // The first error is returned after the cleanup.
    return ok;
  }
  return {};
}

}  // namespace dorv::fs
