#pragma once
// Vectors for the index's large arrays of plain values: elements are not
// zeroed when the vector grows (they are written right after), and large
// blocks come straight from the system, in huge pages where it has them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory.h"

namespace dorv::ifcsplit {

template <class T>
struct PodAllocator {
  using value_type = T;
  // Blocks from kMapped up come straight from the system.
  static constexpr std::size_t kMapped = 256u << 10;

  PodAllocator() = default;
  template <class U>
  PodAllocator(const PodAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMapped) {
      void* p = platform::map_block(bytes);
      if (!p) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMapped) return platform::unmap_block(p, bytes);
    std::allocator<T>().deallocate(p, n);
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
