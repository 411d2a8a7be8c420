#pragma once
// A blocking HTTP client with TLS, for downloads that the program makes
// itself. One client serves one thread at a time; connections are kept
// between its requests.
//
// The client sends no header of its own beyond what a request names (no
// User-Agent, no Accept), follows up to 10 redirects, and speaks http and
// https only. Failures are the client's own message (no connection, a
// time-out, an unusable address, a certificate that is not trusted).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace dorv::platform {

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{30000};
  // How long the answer's status and headers, and each read from its body,
  // may keep the client waiting.
  std::chrono::milliseconds read_timeout{60000};
  // PEM certificates trusted in place of the system's store; empty = the
  // system's store. Test builds trust their own localhost certificate.
  std::string trusted_pem;
};

// The headers of the final answer (after redirects), in the order received.
struct HttpHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name, without regard to ASCII case.
  const std::string* find(std::string_view name) const;
};

// Receives a GET answer as it arrives.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final answer's status, once, before any piece of its body (also for
  // an empty body). false: stop the transfer here.
  virtual bool begin(int status) = 0;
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

// The system's client (libcurl). Fails with its text when it cannot be made.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpSettings& settings);

}  // namespace dorv::platform
