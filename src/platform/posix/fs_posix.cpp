// The disk's files on POSIX systems: descriptors, openat2 beneath a folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/posix/background_flush.h"
#include "platform/posix/beneath.h"
#include "platform/posix/file_snapshot.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/sealed_memory.h"
#include "platform/posix/write_all.h"

namespace dorv::fs {

namespace {

std::unexpected<Error> errno_fail() { return fail(os_error(errno)); }

// What opening beneath a folder says: EXDEV there means a ".." or an
// absolute path, a place outside the folder, which callers treat as a link.
Error beneath_error(int e) { return e == EXDEV ? Error{ErrorCode::link, os_error_text(e)} : os_error(e); }

std::int64_t to_ms(const struct timespec& ts) {
  // Rounded down, also before 1970.
  std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000;
  return ms + ts.tv_nsec / 1000000;
}

FileInfo info_of(const struct stat& st) {
  FileInfo f;
  f.dir = S_ISDIR(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.link = S_ISLNK(st.st_mode);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified_ms = to_ms(st.st_mtim);
  return f;
}

// Walks the folder open at dfd; takes dfd over.
Result<void> list_fd(int dfd, const EachEntry& each) {
  platform::posix::OwnedFd held(dfd);
  DIR* d = ::fdopendir(dfd);
  if (!d) return fail(os_error(errno));
  held.release();  // the listing's now
  while (struct dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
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
  platform::posix::OwnedFd held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error(ENOENT));
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return held.release();
}

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFreshFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFreshMode = 0644;

int dir_fd(const stdfs::path& p) { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

class PosixFile final : public FileImpl {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

  Result<std::uint64_t> size() const override {
    struct stat st;
    if (::fstat(fd(), &st) != 0) return errno_fail();
    return static_cast<std::uint64_t>(st.st_size);
  }

  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const override {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd(), p + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno_fail();
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  Result<Body> read_body_at(std::uint64_t offset, std::size_t n) const override {
    return platform::file_snapshot(fd(), offset, n);
  }

  Result<void> append(const void* data, std::size_t n) override { return platform::posix::write_all(fd(), data, n); }

  Result<void> write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
    return platform::posix::write_all_with(data, n, [&](const char* p, std::size_t k, std::size_t done) {
      return ::pwrite(fd(), p, k, static_cast<off_t>(offset + done));
    });
  }

  Result<void> write_body_at(std::uint64_t offset, const Body& body) override {
    auto* shared = dynamic_cast<const platform::SealedMemory*>(body.storage());
    if (!shared) return write_all_at(offset, body.data(), body.size());
    // The kernel copies the memfd's pages into the file's: the program reads
    // none of them, so none of them is mapped in. sendfile writes at the
    // handle's position, so that is put at the offset first. A file system
    // that cannot take it gets the bytes from the mapping.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
    if (::lseek(fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return errno_fail();
    off_t done = 0;
    while (static_cast<std::size_t>(done) < body.size()) {
      ssize_t r = ::sendfile(fd(), shared->fd(), &done, body.size() - static_cast<std::size_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && done == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return write_all_at(offset, body.data(), body.size());
      if (r < 0) return errno_fail();
      if (r == 0) return fail(os_error(EIO));  // sealed against shrinking: not to happen
    }
    return {};
  }

  Result<void> copy_from(FileImpl& source) override {
    auto* in = dynamic_cast<PosixFile*>(&source.base());
    if (!in) return fail(os_error(EBADF));
    struct stat st;
    if (::fstat(in->fd(), &st) != 0) return errno_fail();
    // The copy keeps the permission bits: an executable stays one.
    if (::fchmod(fd(), st.st_mode & 0777) != 0) return errno_fail();
    return copy_stream(in->fd());
  }

  Result<void> sync_data() override {
    if (::fdatasync(fd()) != 0) return errno_fail();
    return {};
  }

  Result<void> start_writeback(std::uint64_t offset, std::uint64_t length) override {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX) || length > static_cast<std::uint64_t>(LLONG_MAX) - offset)
      return fail(os_error(EINVAL));
    // The disk takes everything written so far on a thread of its own while
    // the writer goes on. Where it cannot, the range's dirty pages are
    // queued for writing here (this may wait only where the disk's queue is
    // full): they then reach the disk's cache, though not its lasting store.
    if (platform::flush_in_background(fd())) return {};
    if (::sync_file_range(fd(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0)
      return errno_fail();
    return {};
  }

  Result<void> close() override {
    int fd = fd_.release();
    // An interrupted close on Linux has still released the descriptor.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_fail();
    return {};
  }

 private:
  // Streams the rest of in here: in the kernel where it can, else through a
  // buffer.
  Result<void> copy_stream(int in) {
    bool kernel = true;
    for (;;) {
      if (kernel) {
        ssize_t r = ::copy_file_range(in, nullptr, fd(), nullptr, std::size_t{1} << 30, 0);
        if (r > 0) continue;
        if (r == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno_fail();
        kernel = false;  // nothing was copied by the failed call
      }
      static thread_local std::vector<char> buf(1 << 20);
      ssize_t r = ::read(in, buf.data(), buf.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno_fail();
      }
      if (r == 0) return {};
      if (auto ok = platform::posix::write_all(fd(), buf.data(), static_cast<std::size_t>(r)); !ok) return ok;
    }
  }

  platform::posix::OwnedFd fd_;
};

Result<std::unique_ptr<FileImpl>> file_of(Result<int> fd) {
  if (!fd) return fail(fd.error());
  return std::make_unique<PosixFile>(*fd);
}

class PosixDir final : public DirImpl {
 public:
  // path: the folder's canonical path when known (it was opened by one with
  // no link in it), else empty; absolute links on the way resolve against it.
  PosixDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Result<std::unique_ptr<DirImpl>> open_dir(const stdfs::path& rel, bool create) const override {
    // Links on the way are followed while they stay beneath this folder.
    int fd = platform::posix::open_dir_beneath(fd_.get(), path_, rel.native(), create);
    if (fd < 0) return fail(beneath_error(errno));
    return std::make_unique<PosixDir>(fd, std::string());
  }

  std::optional<FileInfo> stat(const stdfs::path& name) const override {
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info_of(st);
  }

  Result<void> remove(const stdfs::path& name) const override {
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_fail();
    if (::unlinkat(fd_.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return errno_fail();
    return {};
  }

  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) const override {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return errno_fail();
    return {};
  }

  Result<void> list(const EachEntry& each) const override {
    int dfd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno_fail();
    return list_fd(dfd, each);
  }

  Result<std::unique_ptr<FileImpl>> open_read(const stdfs::path& rel) const override {
    return file_of(regular_only(platform::posix::open_beneath(fd_.get(), rel.native(), O_RDONLY | kOpenFlags)));
  }

  Result<std::unique_ptr<FileImpl>> open_write(const stdfs::path& rel) const override {
    auto f = file_of(regular_only(platform::posix::open_beneath(fd_.get(), rel.native(), O_WRONLY | kOpenFlags)));
    if (!f) return f;
    // A second name may lie anywhere, and writing here would change it there.
    struct stat st;
    if (::fstat(static_cast<PosixFile&>(**f).fd(), &st) != 0) return errno_fail();
    if (st.st_nlink != 1) return fail(os_error(ENOENT));
    return f;
  }

  Result<std::unique_ptr<FileImpl>> create_fresh(const stdfs::path& rel) const override {
    // The folder on the way holds no link at all.
    int folder_fd = platform::posix::open_beneath(fd_.get(), rel.parent_path().native(), O_RDONLY | O_DIRECTORY);
    if (folder_fd < 0) return fail(beneath_error(errno));
    platform::posix::OwnedFd folder(folder_fd);
    const int dfd = folder.get();
    const stdfs::path name = rel.filename();
    if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) return errno_fail();
    int fd = ::openat(dfd, name.c_str(), kFreshFlags, kFreshMode);
    if (fd < 0) return errno_fail();
    return std::make_unique<PosixFile>(fd);
  }

 private:
  platform::posix::OwnedFd fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<File> open_read(const stdfs::path& p, Follow follow) override {
    const int extra = follow == Follow::no_links ? O_NOFOLLOW : 0;
    return wrap(file_of(regular_only(::open(p.c_str(), O_RDONLY | kOpenFlags | extra))));
  }

  Result<File> create_truncate(const stdfs::path& p) override {
    return wrap(file_of(regular_only(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0666))));
  }

  Result<File> open_write(const stdfs::path& p) override {
    return wrap(file_of(regular_only(::open(p.c_str(), O_WRONLY | kOpenFlags))));
  }

  Result<File> create_fresh(const stdfs::path& p) override {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errno_fail();
    int fd = ::open(p.c_str(), kFreshFlags, kFreshMode);
    if (fd < 0) return errno_fail();
    return File(std::make_unique<PosixFile>(fd));
  }

  Result<Dir> open_dir(const stdfs::path& p, Follow follow) override {
    if (follow == Follow::links) {
      int fd = dir_fd(p);
      if (fd < 0) return errno_fail();
      return Dir(std::make_unique<PosixDir>(fd, std::string()));
    }
    if (!p.is_absolute()) return fail(beneath_error(EXDEV));
    platform::posix::OwnedFd top(dir_fd(p.root_path()));
    if (!top) return errno_fail();
    int fd = platform::posix::open_beneath(top.get(), p.relative_path().native(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return fail(beneath_error(errno));
    // Reached without a link, so p names this folder as a canonical path.
    return Dir(std::make_unique<PosixDir>(fd, p.native()));
  }

  Result<stdfs::path> canonical(const stdfs::path& p) override {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return errno_fail();
    stdfs::path out(r);
    std::free(r);
    return out;
  }

  std::optional<FileInfo> stat(const stdfs::path& p, Follow follow) override {
    struct stat st;
    int r = follow == Follow::links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (r != 0) return std::nullopt;
    return info_of(st);
  }

  Result<void> list_dir(const stdfs::path& folder, const EachEntry& each) override {
    int dfd = dir_fd(folder);
    if (dfd < 0) return errno_fail();
    return list_fd(dfd, each);
  }

  Result<void> make_dirs(const stdfs::path& p) override {
    std::error_code ec;
    stdfs::create_directories(p, ec);
    if (ec) return fail(os_error(ec));
    return {};
  }

  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_fail();
    return {};
  }

  Result<void> remove(const stdfs::path& p) override {
    std::error_code ec;
    stdfs::remove(p, ec);
    if (ec) return fail(os_error(ec));
    return {};
  }

  Result<void> remove_all(const stdfs::path& p) override {
    std::error_code ec;
    stdfs::remove_all(p, ec);
    if (ec) return fail(os_error(ec));
    return {};
  }

  Result<void> make_executable(const stdfs::path& p) override {
    std::error_code ec;
    stdfs::permissions(p, stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec,
                       stdfs::perm_options::add, ec);
    if (ec) return fail(os_error(ec));
    return {};
  }

  std::optional<std::uint64_t> free_space(const stdfs::path& folder) override {
    std::error_code ec;
    const stdfs::space_info info = stdfs::space(folder, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(info.available);
  }

  Error no_space_error() const override { return os_error(ENOSPC); }

 private:
  static Result<File> wrap(Result<std::unique_ptr<FileImpl>> f) {
    if (!f) return fail(f.error());
    return File(std::move(*f));
  }
};

}  // namespace

FileSystem& disk_files() {
  static PosixFileSystem files;
  return files;
}

}  // namespace dorv::fs
