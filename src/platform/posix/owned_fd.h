#pragma once
// A descriptor that is closed when its owner goes out of scope, unless it
// was released first.
#include <unistd.h>

#include <utility>

namespace dorv::platform::posix {

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace dorv::platform::posix
