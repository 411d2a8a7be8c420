#pragma once
// A blocking HTTP client with TLS, for downloads that the program makes
// itself. One client serves one thread at a time; connections are kept
// between its requests.
//
// The client sends no header of its own beyond what its settings name (no
// User-Agent, no Accept unless named), follows up to 10 redirects, and speaks
// http and https, or https only. Failures are the client's own message (no
// connection, a time-out, an unusable address, a certificate that is not
// trusted).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dorv::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{30000};
  // How long the answer's status and headers, and each read from its body,
  // may keep the client waiting (whole seconds, at least one); 0: no limit.
  std::chrono::milliseconds read_timeout{60000};
  // How long one whole request may take, redirects included; 0: no limit.
  std::chrono::milliseconds total_timeout{0};
  // PEM certificates trusted in place of the system's store; empty = the
  // system's store. Test builds trust their own localhost certificate.
  std::string trusted_pem;
  // When set, trusted_pem applies only to requests to this host (ASCII case
  // ignored); others use the system's store.
  std::string trusted_host;
  // Only https, for the first request and every redirect.
  bool https_only = false;
  // The User-Agent sent; empty = none.
  std::string user_agent;
  // Sent with every request, in this order; an Accept here replaces the
  // client's silence about it.
  HeaderList headers;
  // The body is handed on in pieces of up to this many bytes.
  std::size_t piece_bytes = 256 * 1024;
};

// The headers of the final answer (after redirects), in the order received.
struct HttpHead {
  int status = 0;
  HeaderList headers;
  // The first header of that name, without regard to ASCII case.
  const std::string* find(std::string_view name) const;
};

// Receives a GET answer as it arrives.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final answer's status and headers, once, before any piece of its
  // body (also for an empty body). false: stop the transfer here.
  virtual bool begin(const HttpHead& head) = 0;
  // One piece of the body. false: stop the transfer here.
  virtual bool piece(const std::uint8_t* data, std::size_t n) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpHead> head(const std::string& url) = 0;
  // GET, from byte `from` on when it is given ("Range: bytes=<from>-").
  // A transfer that the sink stopped is no failure.
  virtual Result<void> get(const std::string& url, std::optional<std::uint64_t> from, HttpSink& sink) = 0;
};

// Makes a client for the given settings; fails with a text when it cannot.
using HttpClientMaker = std::function<Result<std::unique_ptr<HttpClient>>(const HttpSettings&)>;

// The system's client (libcurl). Fails with its text when it cannot be made.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpSettings& settings);

}  // namespace dorv::platform
