#include "platform/http_update_transport.h"

#include <utility>

namespace dorv::platform {

namespace {

// Hands the client's answer on to the updater's two callbacks.
class CallbackSink : public HttpSink {
 public:
  CallbackSink(const std::function<bool(const HttpResponse&)>& on_response,
               const std::function<bool(std::span<const std::uint8_t>)>& on_piece)
      : on_response_(on_response), on_piece_(on_piece) {}
  bool begin(const HttpHead& head) override { return on_response_(HttpResponse{head.status, head.headers}); }
  bool piece(const std::uint8_t* data, std::size_t n) override { return on_piece_({data, n}); }

 private:
  const std::function<bool(const HttpResponse&)>& on_response_;
  const std::function<bool(std::span<const std::uint8_t>)>& on_piece_;
};

}  // namespace

HttpUpdateTransport::HttpUpdateTransport(HttpSettings trust) : trust_(std::move(trust)) {}

Result<void> HttpUpdateTransport::get(const HttpGet& request,
                                      const std::function<bool(const HttpResponse&)>& on_response,
                                      const std::function<bool(std::span<const std::uint8_t>)>& on_piece) {
  HttpSettings s;
  s.trusted_pem = trust_.trusted_pem;
  s.trusted_host = trust_.trusted_host;
  s.https_only = true;
  s.user_agent = "dorv-desktop";
  s.headers = request.headers;
  s.connect_timeout = std::chrono::seconds(30);
  s.total_timeout = request.timeout;
  s.read_timeout = request.stall;  // 0: no stall limit
  // libcurl's own default piece size, which the updater's progress counts.
  s.piece_bytes = 16 * 1024;
  // A client of its own per request: the updater's requests are few, and
  // each one's time-outs and headers are its own.
  auto client = make_http_client(s);
  if (!client) return fail("the HTTP client could not be set up");
  CallbackSink sink(on_response, on_piece);
  return (*client)->get(request.url, std::nullopt, sink);
}

}  // namespace dorv::platform
