#pragma once
// The updater's requests through the program's HTTP client: https only,
// redirects included, with a User-Agent of the program's own.
#include "platform/http_client.h"
#include "platform/update_transport.h"

namespace dorv::platform {

class HttpUpdateTransport : public UpdateTransport {
 public:
  // trust: the certificate trusted and the host it is trusted for (test
  // builds); empty in a release build. Other settings are the updater's.
  explicit HttpUpdateTransport(HttpSettings trust = {});
  Result<void> get(const HttpGet& request, const std::function<bool(const HttpResponse&)>& on_response,
                   const std::function<bool(std::span<const std::uint8_t>)>& on_piece) override;

 private:
  HttpSettings trust_;
};

}  // namespace dorv::platform
