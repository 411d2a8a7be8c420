#pragma once
// The size probe of one download item: a HEAD request to each address in
// turn until one names a usable, non-zero size.
#include <cstdint>
#include <string>
#include <vector>

#include "aiget/pack_items.h"
#include "platform/http_client.h"

namespace dorv::aiget {

// The size and the address that gave it.
struct Probed {
  std::uint64_t size = 0;
  std::vector<std::string> order;  // that address first, then the item's others
};

// Fails with the last address's text: the client's message,
// "not found (<status>)" or "no size"; "no address" without any address.
Result<Probed> probe_size(platform::HttpClient& client, const PackItem& item);

}  // namespace dorv::aiget
