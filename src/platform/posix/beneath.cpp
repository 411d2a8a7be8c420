#include "platform/posix/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/owned_fd.h"

namespace dorv::platform::posix {

namespace {

// Kernels before 5.6, and sandboxes that filter unknown calls, lack openat2.
std::atomic<bool> no_openat2{false};

// The components of a path or of a link's text: empty ones and "." left
// out, ".." kept. A walk through links takes them as LinkParts, to put a
// link's own in front.
using LinkParts = std::deque<std::string>;
template <class Parts = std::vector<std::string>>
Parts components(std::string_view rel) {
  Parts out;
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string_view c = rel.substr(0, slash);
    if (!c.empty() && c != ".") out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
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
int walk_folders(int dir, const std::vector<std::string>& parts, std::size_t n) {
  OwnedFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < n && cur; ++i) {
    const std::string& c = parts[i];
    if (c == "..") {
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(cur.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) refuse_link(cur.get(), c);
    cur.reset(next);
  }
  return cur.release();
}

int walk(int dir, std::string_view rel, int flags, mode_t mode) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  auto parts = components(rel);
  if (parts.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
  OwnedFd parent(walk_folders(dir, parts, parts.size() - 1));
  if (!parent) return -1;
  const std::string& last = parts.back();
  if (last == "..") {
    errno = EXDEV;
    return -1;
  }
  int fd = ::openat(parent.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) refuse_link(parent.get(), last);
  return fd;
}

// As many links as the kernel follows in one resolution.
constexpr int kMaxLinks = 40;

// What an absolute link names below the folder whose canonical path is
// top: the rest of its components, or nothing when it names a place
// elsewhere (a ".." before the folder's own components counts as
// elsewhere, so only the link's own text decides).
std::optional<LinkParts> below(std::string_view top, std::string_view target) {
  LinkParts want = components<LinkParts>(top), got = components<LinkParts>(target);
  if (top.empty() || got.size() < want.size()) return std::nullopt;
  for (const auto& c : want) {
    if (got.front() != c) return std::nullopt;
    got.pop_front();
  }
  return got;
}

// The link's text; false with errno set when the name is no link.
bool read_link(int dir, const std::string& name, std::string& text) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      text = std::move(buf);
      return true;
    }
    if (buf.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

// Opens a folder beneath a top folder one component at a time, never by a
// name that could lead elsewhere: each step opens a plain name with
// O_NOFOLLOW from a folder already held; a link is read and its components
// are walked in its place, ".." going back to the folder held before, so
// the walk never rises above the top folder it started from.
class FolderWalk {
 public:
  FolderWalk(int top, std::string_view top_path) : top_(top), top_path_(top_path) {}

  // The folder's descriptor, or -1 and errno.
  int open(std::string_view rel, bool make) {
    OwnedFd top(::fcntl(top_, F_DUPFD_CLOEXEC, 0));
    if (!top) return -1;
    held_.push_back(std::move(top));
    LinkParts todo = components<LinkParts>(rel);
    int links = 0;
    while (!todo.empty()) {
      std::string c = std::move(todo.front());
      todo.pop_front();
      if (c == "..") {
        if (held_.size() == 1) return fail(EXDEV);
        drop_last();
        continue;
      }
      const int cur = held_.back().get();
      if (make && ::mkdirat(cur, c.c_str(), 0777) != 0 && errno != EEXIST) return -1;
      int next = ::openat(cur, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        held_.emplace_back(next);
        continue;
      }
      const int why = errno;
      std::string text;
      if (!read_link(cur, c, text)) return fail(why);
      if (++links > kMaxLinks) return fail(ELOOP);
      if (text.empty()) return fail(ENOENT);
      LinkParts parts = components<LinkParts>(text);
      if (text.front() == '/') {
        auto rest = below(top_path_, text);
        if (!rest) return fail(EXDEV);
        while (held_.size() > 1) drop_last();
        parts = std::move(*rest);
      }
      todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return held_.back().release();
  }

 private:
  int fail(int e) {
    errno = e;
    return -1;
  }
  void drop_last() { held_.pop_back(); }

  int top_;
  std::string_view top_path_;
  std::vector<OwnedFd> held_;  // from a copy of the top folder down to where the walk is
};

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

int open_dir_beneath(int dir, std::string_view dir_path, std::string_view rel, bool make, Resolve how) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  for (const auto& c : components(rel)) {
    if (c == "..") {
      errno = EXDEV;
      return -1;
    }
  }
  if (!make && how == Resolve::best && !no_openat2.load(std::memory_order_relaxed)) {
    std::string path = rel.empty() ? "." : std::string(rel);
    struct open_how h = {};
    h.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    h.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, path.c_str(), &h, sizeof h);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM) {
      no_openat2 = true;
    } else if (errno != EXDEV && errno != EAGAIN) {
      return -1;
    }
    // EXDEV: a link leads out, or is absolute, which the kernel refuses
    // even when it names a place inside; EAGAIN: a rename raced the
    // resolution. The walk tells.
  }
  return FolderWalk(dir, dir_path).open(rel, make);
}

}  // namespace dorv::platform::posix
