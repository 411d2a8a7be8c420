/*
 * Draws the process's hash key once from the system's random source; the function-local static
 * makes the first call initialize it exactly once.
 */
#include "ifcsplit/keyed_hash.h"

#include <random>

namespace dorv::ifcsplit {

namespace {

HashKey draw_key() {
  std::random_device os;  // the system's random source
  auto word = [&] { return static_cast<std::uint64_t>(os()) << 32 | os(); };
  HashKey key;
  key.k0 = word();
  key.k1 = word();
  for (auto& t : key.table)
    for (auto& v : t) v = word();
  return key;
}

}  // namespace

const HashKey& hash_key() {
  static const HashKey key = draw_key();
  return key;
}

}  // namespace dorv::ifcsplit
