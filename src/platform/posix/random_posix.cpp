// The system's random source on Linux.
#include <sys/random.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/random.h"

namespace dorv::platform {

Result<void> os_random(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may fill fewer bytes than asked, so p advances until all n are filled; an
  // interrupted call is simply retried.
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace dorv::platform
