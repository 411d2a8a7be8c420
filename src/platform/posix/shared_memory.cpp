#include "platform/posix/shared_memory.h"

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace dorv::platform {

int shared_memory_with(const char* name, const void* data, std::size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = write(fd, p + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      close(fd);
      errno = e;
      return -1;
    }
    put += static_cast<std::size_t>(n);
  }
  return fd;
}

bool read_shared_memory(int fd, void* out, std::size_t size) {
  char* p = static_cast<char*>(out);
  std::size_t got = 0;
  while (fd >= 0 && got < size) {
    ssize_t n = pread(fd, p + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size;
}

}  // namespace dorv::platform
