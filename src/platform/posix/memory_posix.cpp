/*
 * Maps anonymous read-write blocks rounded to whole pages: blocks of 4 MiB and up get 2 MiB units
 * and alignment, smaller ones 4096-byte units. unmap_block derives the length from the same byte
 * count, so it must be given the size the block was mapped with.
 */
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace dorv::platform {

namespace {
constexpr std::size_t kLarge = 4u << 20;
constexpr std::size_t kHuge = 2u << 20;
}  // namespace

std::size_t block_length(std::size_t bytes) {
  const std::size_t unit = bytes >= kLarge ? kHuge : 4096;
  // For example, 5 MiB rounds up to 6 MiB, and 5000 bytes to 8192.
  return (bytes + unit - 1) / unit * unit;
}

void* map_block(std::size_t bytes) {
  const std::size_t len = block_length(bytes);
  const std::size_t extra = bytes >= kLarge ? kHuge : 0;
  void* raw = ::mmap(nullptr, len + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  if (extra == 0) return raw;
  // Aligned to a huge page: map one more, then give the ends back.
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) ::munmap(raw, aligned - start);
  // The tail is what lies past aligned + len. It is a whole 2 MiB when start was already aligned.
  if (const std::uintptr_t tail = start + kHuge - aligned) ::munmap(reinterpret_cast<void*>(aligned + len), tail);
  ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_block(void* p, std::size_t bytes) { ::munmap(p, block_length(bytes)); }

}  // namespace dorv::platform
