#pragma once
// Bytes in sealed shared memory (a memfd): a request body that the page's
// process handed over, used where it lies, or the bytes of an answer that
// the program's files service made, handed on as they are. The page's
// process runs remote pages and is not trusted: it may keep the memfd. So
// only memory sealed against writing and shrinking is used: the bytes a
// command checks stay the bytes it writes, and the program's mapping cannot
// lose its pages under it (SIGBUS).
#include <cstddef>

#include "base/body.h"
#include "base/result.h"
#include "platform/posix/owned_fd.h"

namespace dorv::platform {

// The sealed memfd, mapped read-only for as long as a body holds it (pages
// are read in only where the program touches them).
class SealedMemory final : public Body::Storage {
 public:
  SealedMemory(int fd, const void* map, std::size_t size) : fd_(fd), map_(map), size_(size) {}
  ~SealedMemory() override;
  SealedMemory(const SealedMemory&) = delete;
  SealedMemory& operator=(const SealedMemory&) = delete;

  std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(map_), size_}; }
  int fd() const { return fd_.get(); }

 private:
  posix::OwnedFd fd_;
  const void* map_;
  std::size_t size_;
};

// The first size bytes of the memfd fd as a body; takes fd over (closed on
// failure too). Refused with a text that says why: a descriptor without the
// shrink and write seals (anything that is not a sealed memfd), or one that
// holds fewer than size bytes. Every check is made on fd itself, the handle
// that is then mapped.
Result<Body> sealed_body(int fd, std::size_t size);

}  // namespace dorv::platform
