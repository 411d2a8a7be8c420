#pragma once
// Hashes that a model cannot aim at. Ids, entity numbers and type names come
// from the file; with a fixed hash a model can pick them so that they crowd
// into one run of a table and make every lookup walk it. These hashes are
// keyed with random values drawn once per process, so no set of keys chosen
// in advance lands badly more often than chance allows.
//
// - 32-bit keys: simple tabulation (one table load per byte, XORed). With
//   linear probing it keeps the expected probe count constant for any set of
//   keys, and costs about as much as a multiplication.
// - Byte strings: SipHash-1-3, a keyed hash built for hash tables fed with
//   outside input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorv::ifcsplit {

struct HashKey {
  std::uint64_t k0 = 0, k1 = 0;                           // SipHash key
  std::array<std::array<std::uint64_t, 256>, 4> table{};  // one table per byte of a 32-bit key
};

// The process's key, drawn from the system's random source on first use.
const HashKey& hash_key();

inline std::uint64_t hash32(const HashKey& key, std::uint32_t x) {
  const auto& t = key.table;
  return t[0][x & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[3][x >> 24];
}

// SipHash with C compression and D finalization rounds, over the bytes read
// as little-endian words.
template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t n);

inline std::uint64_t hash_bytes(const HashKey& key, std::string_view s) {
  return siphash<1, 3>(key.k0, key.k1, s.data(), s.size());
}

// ----------------------------------------------------------------------

namespace detail {
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace detail

template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t n) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  const auto* p = static_cast<const unsigned char*>(data);
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) absorb(detail::load_le(p + i, 8));
  absorb(detail::load_le(p + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
  v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) detail::sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace dorv::ifcsplit
