#pragma once
// Hands a whole buffer to a descriptor call that may take less than it is
// given (write, pwrite, send): repeats until every byte is taken, and again
// when a signal interrupts the call.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/os_error.h"
#include "base/result.h"

namespace dorv::platform::posix {

// `once(p, n, done)` makes one call for the n bytes at p (done bytes are
// taken already) and returns how many it took, or -1 with errno set.
template <class Once>
Result<void> write_all_with(const void* data, std::size_t n, Once&& once) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = once(p + done, n - done, done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(r);
  }
  return {};
}

inline Result<void> write_all(int fd, const void* data, std::size_t n) {
  return write_all_with(data, n, [fd](const char* p, std::size_t k, std::size_t) { return ::write(fd, p, k); });
}

}  // namespace dorv::platform::posix
