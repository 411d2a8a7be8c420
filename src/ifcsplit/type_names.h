#pragma once
// Distinct type names, each with its number in the order of first
// appearance. Names come from the model, so each is hashed whole with the
// process's keyed hash: names made to collide (the same length, start and
// end) cannot pile up in one run of the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ifcsplit/keyed_hash.h"

namespace dorv::ifcsplit {

class TypeNameTable {
 public:
  static constexpr std::uint32_t kFull = 0xFFFFFFFFu;

  explicit TypeNameTable(std::size_t limit) : limit_(limit) {}

  // The name's number, the name added when new; kFull when it is new and
  // the table holds `limit` names already.
  std::uint32_t intern(std::string_view name) {
    // Runs of one type are common: the last name is tried first.
    if (last_ != kFull && names_[last_] == name) return last_;
    const std::uint64_t h = hash_bytes(*key_, name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      auto& [sh, v] = slots_[s];
      if (v == 0) {
        if (names_.size() == limit_) return kFull;
        v = static_cast<std::uint32_t>(names_.size()) + 1;
        sh = h;
        names_.emplace_back(name);
        if (names_.size() * 2 > slots_.size()) rehash();
        return last_ = static_cast<std::uint32_t>(names_.size() - 1);
      }
      if (sh == h && names_[v - 1] == name) return last_ = v - 1;
    }
  }

  // How many slots a lookup of the name looks at.
  std::size_t probes(std::string_view name) const {
    const std::uint64_t h = hash_bytes(*key_, name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t n = 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask, ++n) {
      const auto& [sh, v] = slots_[s];
      if (v == 0 || (sh == h && names_[v - 1] == name)) return n;
    }
  }

  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }

 private:
  void rehash() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (auto [h, v] : old) {
      if (v == 0) continue;
      std::size_t s = h & mask;
      while (slots_[s].second != 0) s = (s + 1) & mask;
      slots_[s] = {h, v};
    }
  }

  const HashKey* key_ = &hash_key();
  std::size_t limit_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_ = std::vector<std::pair<std::uint64_t, std::uint32_t>>(64);
  std::vector<std::string> names_;
  std::uint32_t last_ = kFull;
};

}  // namespace dorv::ifcsplit
