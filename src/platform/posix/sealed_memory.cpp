#include "platform/posix/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/os_error.h"

namespace dorv::platform {

// The descriptor closes after the mapping is gone.
SealedMemory::~SealedMemory() { munmap(const_cast<void*>(map_), size_); }

Result<Body> sealed_body(int fd, std::size_t size) {
  posix::OwnedFd held(fd);
  if (!held) return fail("the request body came without its shared memory");
  // Seals are only ever added, so these two hold for the memfd's lifetime.
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kNeeded) != kNeeded)
    return fail("the request body's shared memory is not sealed against changes");
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(os_error(errno));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size)
    return fail("the request body is shorter than its announced size");
  if (size == 0) return Body{};
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(os_error(errno));
  return Body(std::make_shared<const SealedMemory>(held.release(), map, size));
}

}  // namespace dorv::platform
