#pragma once
// The updater's HTTPS requests through libcurl (the same on every system).
#include <string>

#include "platform/update_transport.h"

namespace dorv::platform {

struct CurlOptions {
  // Test builds: a PEM certificate trusted for requests to trusted_host, in
  // addition to the system's store. Empty in a release build.
  std::string trusted_cert_pem;
  std::string trusted_host;
};

class CurlTransport : public UpdateTransport {
 public:
  explicit CurlTransport(CurlOptions options = {});
  Result<void> get(const HttpGet& request, const std::function<bool(const HttpResponse&)>& on_response,
                   const std::function<bool(std::span<const std::uint8_t>)>& on_piece) override;

 private:
  CurlOptions options_;
};

}  // namespace dorv::platform
