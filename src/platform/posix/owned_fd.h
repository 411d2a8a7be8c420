#pragma once
// A descriptor and the duty to close it: closed when its owner goes or takes
// another, unless it was released first. Moves, never copies. Closing keeps
// errno, so an error read after the owner went out of scope is still the
// one that caused it. The one owner of a descriptor in the posix services.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dorv::platform::posix {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  // -1 when it holds none.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) {
      const int e = errno;
      ::close(fd_);
      errno = e;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace dorv::platform::posix
