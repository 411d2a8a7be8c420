/*
 * Looks up HttpHead headers by name, ignoring ASCII case.
 */
#include "platform/http_client.h"

#include "base/text.h"

namespace dorv::platform {

// Each stored name is lowercased as it is compared; the first match in received order wins, and
// nullptr means none.
const std::string* HttpHead::find(std::string_view name) const {
  const std::string want = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == want) return &v;
  return nullptr;
}

}  // namespace dorv::platform
