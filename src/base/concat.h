#pragma once
// Text made of pieces, in one allocation.
//
// Prefer it to `"literal" + std::string(...)`: besides the one allocation,
// GCC 12 at -O3 inlines that operator's insert-at-front into a memcpy it
// then wrongly reports as overlapping (-Wrestrict, GCC bug 105329), which
// stops a Release build that treats warnings as errors.
#include <string>
#include <string_view>

namespace dorv {

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  const std::string_view views[] = {std::string_view(pieces)...};
  std::size_t n = 0;
  for (std::string_view v : views) n += v.size();
  std::string out;
  out.reserve(n);
  for (std::string_view v : views) out.append(v);
  return out;
}

}  // namespace dorv
