#pragma once
// Vectors for the index's large arrays of plain values: elements are not
// zeroed when the vector grows (they are written right after), and large
// blocks are asked for in huge pages, so that filling hundreds of megabytes
// costs few page faults.
//
// | concern          | Windows                       | Linux                                  |
// |------------------|-------------------------------|----------------------------------------|
// | large blocks     | VirtualAlloc                  | mmap, 2 MiB aligned                    |
// | huge pages       | (large pages need a privilege) | madvise(MADV_HUGEPAGE), where enabled |
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dorv::ifcsplit {

template <class T>
struct PodAllocator {
  using value_type = T;
  // Blocks from kMapped up are mapped directly, so that freeing them gives
  // the memory back at once (the heap would keep it); from kLarge up they
  // are aligned for huge pages.
  static constexpr std::size_t kMapped = 256u << 10;
  static constexpr std::size_t kLarge = 4u << 20;
  static constexpr std::size_t kHuge = 2u << 20;

  PodAllocator() = default;
  template <class U>
  PodAllocator(const PodAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
    if (bytes >= kMapped) {
      const std::size_t len = mapped_length(bytes);
      const std::size_t extra = bytes >= kLarge ? kHuge : 0;
      void* raw = ::mmap(nullptr, len + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      if (extra == 0) return static_cast<T*>(raw);
      // Aligned to a huge page: map one more, then give the ends back.
      const auto start = reinterpret_cast<std::uintptr_t>(raw);
      const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
      if (aligned > start) ::munmap(raw, aligned - start);
      if (const std::uintptr_t tail = start + kHuge - aligned) ::munmap(reinterpret_cast<void*>(aligned + len), tail);
      ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
      return reinterpret_cast<T*>(aligned);
    }
#endif
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
    if (bytes >= kMapped) {
      ::munmap(p, mapped_length(bytes));
      return;
    }
#endif
    std::allocator<T>().deallocate(p, n);
  }

  static std::size_t mapped_length(std::size_t bytes) {
    const std::size_t unit = bytes >= kLarge ? kHuge : 4096;
    return (bytes + unit - 1) / unit * unit;
  }

  // Growing leaves new elements as they are.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const PodAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using PodVector = std::vector<T, PodAllocator<T>>;

// Gives a container's memory back (clear() and "= {}" keep it).
template <class C>
void release(C& c) {
  C empty;
  std::swap(c, empty);
}

}  // namespace dorv::ifcsplit
