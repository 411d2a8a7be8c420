#pragma once
// Distinct type names, each with its number in the order of first
// appearance. Names come from the model, so each is hashed whole with the
// process's keyed hash: names made to collide (the same length, start and
// end) cannot pile up in one run of the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Most names were met a moment ago: a few recent ones are tried first,
    // found by a cheap fingerprint and compared whole. A model that makes
    // fingerprints collide only makes this miss, so the keyed hash below
    // runs; it cannot make it answer wrongly or walk far.
    std::uint32_t& recent = recent_[fingerprint(name)];
    if (recent != kFull && names_[recent] == name) return recent;
    const std::uint32_t found = intern_hashed(name);
    if (found != kFull) recent = found;
    return found;
  }

  // How many slots a lookup of the name looks at in the hashed table.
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
  std::uint32_t intern_hashed(std::string_view name) {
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
        return static_cast<std::uint32_t>(names_.size() - 1);
      }
      if (sh == h && names_[v - 1] == name) return v - 1;
    }
  }

  // The length and the first and last eight bytes, folded into a slot of
  // the recent names.
  static std::size_t fingerprint(std::string_view name) {
    const std::size_t n = name.size();
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, name.data(), n < 8 ? n : 8);
    if (n > 8) std::memcpy(&b, name.data() + n - 8, 8);
    const std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ n;
    return static_cast<std::size_t>(h >> (64 - kRecentBits));
  }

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
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_ = std::vector<std::pair<std::uint64_t, std::uint32_t>>(
      64);
  std::vector<std::string> names_;
  static constexpr int kRecentBits = 6;
  std::array<std::uint32_t, std::size_t{1} << kRecentBits> recent_ = filled_recent();
  static constexpr std::array<std::uint32_t, std::size_t{1} << kRecentBits> filled_recent() {
    std::array<std::uint32_t, std::size_t{1} << kRecentBits> r{};
    r.fill(kFull);
    return r;
  }
};

}  // namespace dorv::ifcsplit
