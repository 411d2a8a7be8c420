#include "platform/posix/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace dorv::platform::posix {

namespace {

// Kernels before 5.6, and sandboxes that filter unknown calls, lack openat2.
std::atomic<bool> no_openat2{false};

std::vector<std::string> components(std::string_view rel) {
  std::vector<std::string> out;
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string_view c = rel.substr(0, slash);
    if (!c.empty() && c != ".") out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

void close_keep_errno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
}

// A component that names a link fails with ELOOP, whatever the open said
// (O_DIRECTORY may answer ENOTDIR first).
int refuse_link(int dir, const std::string& name) {
  int e = errno;
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
  errno = e;
  return -1;
}

// Opens each folder of parts[0..n) beneath dir; dir itself when n is 0.
// With make, a missing folder is made first.
int walk_folders(int dir, const std::vector<std::string>& parts, std::size_t n, bool make) {
  int cur = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  for (std::size_t i = 0; i < n && cur >= 0; ++i) {
    const std::string& c = parts[i];
    if (c == "..") {
      close_keep_errno(cur);
      errno = EXDEV;
      return -1;
    }
    if (make && ::mkdirat(cur, c.c_str(), 0777) != 0 && errno != EEXIST) {
      close_keep_errno(cur);
      return -1;
    }
    int next = ::openat(cur, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) refuse_link(cur, c);
    close_keep_errno(cur);
    cur = next;
  }
  return cur;
}

int walk(int dir, std::string_view rel, int flags, mode_t mode) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  auto parts = components(rel);
  if (parts.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
  int parent = walk_folders(dir, parts, parts.size() - 1, false);
  if (parent < 0) return -1;
  const std::string& last = parts.back();
  int fd = -1;
  if (last == "..") {
    errno = EXDEV;
  } else {
    fd = ::openat(parent, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) refuse_link(parent, last);
  }
  close_keep_errno(parent);
  return fd;
}

}  // namespace

int open_beneath(int dir, std::string_view rel, int flags, mode_t mode, Resolve how) {
  // Plain names only, whichever way: not even a ".." that would come back.
  for (const auto& c : components(rel)) {
    if (c == "..") {
      errno = EXDEV;
      return -1;
    }
  }
  if (how == Resolve::best && !no_openat2.load(std::memory_order_relaxed)) {
    std::string path = rel.empty() ? "." : std::string(rel);
    struct open_how h = {};
    h.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    h.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    h.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, dir, path.c_str(), &h, sizeof h);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    no_openat2 = true;
  }
  return walk(dir, rel, flags, mode);
}

int make_dirs_beneath(int dir, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  auto parts = components(rel);
  return walk_folders(dir, parts, parts.size(), true);
}

}  // namespace dorv::platform::posix
