#include "platform/posix/file_snapshot.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/sealed_memory.h"
#include "platform/posix/shared_memory.h"
#include "platform/posix/write_all.h"

namespace dorv::platform {

namespace {

// Copies before the file is given up for changing under every one of them.
constexpr int kAttempts = 4;

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Every write and truncation moves the change time; the rest is the same
// file at the same size.
bool unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

// n bytes of in at offset appended to out: by the kernel, page to page,
// where the file system lets it, else through a buffer.
Result<void> copy_range(int in, int out, off_t offset, std::size_t n) {
  bool kernel = true;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r;
    if (kernel) {
      r = ::sendfile(out, in, &offset, n - done);
      if (r < 0 && done == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      static thread_local std::vector<char> buf(std::size_t{1} << 20);
      r = ::pread(in, buf.data(), std::min(buf.size(), n - done), offset);
      if (r > 0) {
        if (auto w = posix::write_all(out, buf.data(), static_cast<std::size_t>(r)); !w) return w;
        offset += r;
      }
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (r == 0) return short_read();
    done += static_cast<std::size_t>(r);
  }
  return {};
}

// One step of the clock that stamps file changes.
timespec clock_step() {
  timespec step{0, 4000000};
  clock_getres(CLOCK_REALTIME_COARSE, &step);
  return step;
}

timespec plus(timespec a, const timespec& b) {
  a.tv_sec += b.tv_sec;
  a.tv_nsec += b.tv_nsec;
  if (a.tv_nsec >= 1000000000) {
    a.tv_nsec -= 1000000000;
    ++a.tv_sec;
  }
  return a;
}

// A change stamped within the clock's current step may be followed by one
// that carries the same stamp, which no comparison sees. A stamp beyond the
// step is another clock's (a file server's): changes made now stamp it
// otherwise.
bool stamped_this_step(const timespec& ctime, const timespec& step) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return !before(ctime, now) && !before(plus(now, step), ctime);
}

void wait(timespec t) {
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

Result<Body> file_snapshot(int fd, std::uint64_t offset, std::size_t n) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(os_error(EINVAL));
  if (n == 0) return Body{};
  static const timespec step = clock_step();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat was {};
    if (::fstat(fd, &was) != 0) return fail(os_error(errno));
    // A copy after a change in this very step proves nothing: it is made
    // again a step later.
    const bool settled = !stamped_this_step(was.st_ctim, step);
    // A write stamps the file's times as it begins, then copies its bytes,
    // holding the file's lock throughout; looking for data takes that lock
    // on ext4, btrfs and tmpfs, so this waits until a write under way has
    // put all its bytes in place. (Where it does not, such a write can
    // still be seen half done.)
    ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    posix::OwnedFd mem(new_shared_memory("dorv-read"));
    if (!mem) return fail(os_error(errno));
    auto copied = copy_range(fd, mem.get(), static_cast<off_t>(offset), n);
    struct stat is {};
    if (copied && ::fstat(fd, &is) != 0) copied = fail(os_error(errno));
    if (!copied) return fail(copied.error());
    if (settled && unchanged(was, is)) {
      if (!seal_shared_memory(mem.get())) return fail(os_error(errno));
      return sealed_body(mem.release(), n);
    }
    mem.reset();
    wait(step);  // and the writer time to finish
  }
  return fail(fs::kChangedWhileRead);
}

}  // namespace dorv::platform
