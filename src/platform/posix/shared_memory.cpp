/*
 * Creates, fills, seals and reads Linux memfds. shared_memory_with writes the bytes into a fresh
 * sealable memfd and hands out the descriptor only once sealing has succeeded. read_shared_memory
 * copies a memfd's leading bytes into fresh memory, backing it with large pages only for the
 * duration of the read.
 */
#include "platform/posix/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/owned_fd.h"

namespace dorv::platform {

int new_shared_memory(const char* name) { return memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING); }

bool seal_shared_memory(int fd) {
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

int shared_memory_with(const char* name, const void* data, std::size_t size) {
  // OwnedFd closes the memfd on every early return.
  posix::OwnedFd fd(new_shared_memory(name));
  if (!fd) return -1;
  const char* p = static_cast<const char*>(data);
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = write(fd.get(), p + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it fails with ENOSPC.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return -1;
    put += static_cast<std::size_t>(n);
  }
  if (!seal_shared_memory(fd.get())) return -1;
  return fd.release();
}

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The whole large pages inside [p, p + size).
struct Span {
  void* at = nullptr;
  std::size_t size = 0;
};
Span large_pages_in(void* p, std::size_t size) {
  // Start rounded up and end rounded down to 2 MiB: p = 0x100000 with size 0x500000 gives 0x200000
  // to 0x600000, 4 MiB; a buffer inside one span gives none.
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kLargePage - 1);
  if (end <= begin) return {};
  return {reinterpret_cast<void*>(begin), end - begin};
}

}  // namespace

bool read_shared_memory(int fd, void* out, std::size_t size) {
  char* p = static_cast<char*>(out);
  // Advice only: a system without large pages reads into small ones.
  Span large = large_pages_in(out, size);
  if (large.size) madvise(large.at, large.size, MADV_HUGEPAGE);
  std::size_t got = 0;
  // With fd < 0 nothing is read, so the result is false unless size is 0.
  while (fd >= 0 && got < size) {
    // pread at offset got leaves the descriptor's file position unused and unmoved.
    ssize_t n = pread(fd, p + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the memfd ended short; got stays below size and the call returns false.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (large.size) madvise(large.at, large.size, MADV_NOHUGEPAGE);
  return got == size;
}

}  // namespace dorv::platform
