#pragma once
// An open-addressing hash map from 32-bit keys to non-zero 32-bit values:
// one probe in the common case, 8 bytes per slot, no allocation per entry.
// Its keys come from models (ids, entity numbers), so the slot is chosen by
// the process's keyed hash: no choice of keys can make it crowd.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ifcsplit/keyed_hash.h"

namespace dorv::ifcsplit {

class FlatMap32 {
 public:
  // The value stored for the key, or 0.
  std::uint32_t find(std::uint32_t key) const {
    if (slots_.empty()) return 0;
    for (std::size_t h = slot_of(key);; h = (h + 1) & mask_) {
      const std::uint64_t s = slots_[h];
      if (static_cast<std::uint32_t>(s) == 0) return 0;
      if (static_cast<std::uint32_t>(s >> 32) == key) return static_cast<std::uint32_t>(s);
    }
  }

  // Sets the value (not 0) for the key; replaces an earlier one.
  void set(std::uint32_t key, std::uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::uint64_t& s = probe(key);
    if (static_cast<std::uint32_t>(s) == 0) ++count_;
    s = (static_cast<std::uint64_t>(key) << 32) | value;
  }

  // Sets the value only when the key has none; returns the value in place.
  std::uint32_t insert(std::uint32_t key, std::uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::uint64_t& s = probe(key);
    if (static_cast<std::uint32_t>(s) != 0) return static_cast<std::uint32_t>(s);
    ++count_;
    s = (static_cast<std::uint64_t>(key) << 32) | value;
    return value;
  }

  // How many slots a lookup of the key looks at.
  std::size_t probes(std::uint32_t key) const {
    if (slots_.empty()) return 0;
    std::size_t n = 1;
    for (std::size_t h = slot_of(key);; h = (h + 1) & mask_, ++n) {
      const std::uint64_t s = slots_[h];
      if (static_cast<std::uint32_t>(s) == 0 || static_cast<std::uint32_t>(s >> 32) == key) return n;
    }
  }

  std::size_t size() const { return count_; }
  void reserve(std::size_t n) {
    while (n * 2 > slots_.size()) grow();
  }

 private:
  std::size_t slot_of(std::uint32_t key) const {
    return static_cast<std::size_t>(hash32(*key_, key) >> shift_) & mask_;
  }
  std::uint64_t& probe(std::uint32_t key) {
    for (std::size_t h = slot_of(key);; h = (h + 1) & mask_) {
      std::uint64_t& s = slots_[h];
      if (static_cast<std::uint32_t>(s) == 0 || static_cast<std::uint32_t>(s >> 32) == key) return s;
    }
  }
  void grow() {
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    std::size_t n = old.empty() ? 16 : old.size() * 2;
    slots_.assign(n, 0);
    mask_ = n - 1;
    shift_ = 64;
    for (std::size_t v = n; v > 1; v >>= 1) --shift_;
    count_ = 0;
    for (std::uint64_t s : old)
      if (static_cast<std::uint32_t>(s) != 0) {
        probe(static_cast<std::uint32_t>(s >> 32)) = s;
        ++count_;
      }
  }

  const HashKey* key_ = &hash_key();
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
};

}  // namespace dorv::ifcsplit
