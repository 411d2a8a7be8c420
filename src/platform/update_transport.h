#pragma once
// HTTPS requests of the updater: the release description and the package.
// The body arrives piece by piece, so callers can count it as it comes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/http_client.h"

namespace dorv::platform {

struct HttpGet {
  std::string url;
  HeaderList headers;
  // 0: no limit. A transfer that moves nothing for `stall` also fails.
  std::chrono::seconds timeout{0};
  std::chrono::seconds stall{120};
};

// The final response, after any redirects.
struct HttpResponse {
  int status = 0;
  HeaderList headers;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  // A GET over https only (redirects included). on_response sees the final
  // status and headers before any of the body; on_piece then gets the body
  // in order. Either returning false ends the transfer there, which is no
  // failure of the transport. Fails with the HTTP client's text when the
  // request cannot be made or breaks off.
  virtual Result<void> get(const HttpGet& request, const std::function<bool(const HttpResponse&)>& on_response,
                           const std::function<bool(std::span<const std::uint8_t>)>& on_piece) = 0;
};

}  // namespace dorv::platform
