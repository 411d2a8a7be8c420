/*
 * Finds a response header by lowering both names to ASCII lower case and returning the first
 * match's value.
 */
#include "platform/update_transport.h"

#include "base/text.h"

namespace dorv::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string want = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == want) return v;
  return std::nullopt;
}

}  // namespace dorv::platform
