/*
 * Runs each HTTPS GET on a new libcurl easy handle and streams the result to two callbacks:
 * on_response once, with the final status and headers, then on_piece for each body chunk. A
 * Transfer on get's stack links libcurl's header and write callbacks to those two callbacks.
 * on_header keeps only the final response's headers. answer() calls on_response at the first body
 * chunk, or after perform for a response without a body. A callback that returns false stops the
 * transfer, and get reports that as success.
 */
#include "platform/curl/curl_transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.h"

namespace dorv::platform {

namespace {

// State for one get call, reached by the C callbacks through their void* argument. The callback
// pointers borrow get's own parameters, so a Transfer lives only on get's stack.
struct Transfer {
  const std::function<bool(const HttpResponse&)>* on_response = nullptr;
  const std::function<bool(std::span<const std::uint8_t>)>* on_piece = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  bool answered = false;  // on_response has run for the final response
  bool stopped = false;   // a callback ended the transfer
};

// Headers of every response arrive here, redirects included; a status line
// starts the list afresh, so what is left belongs to the final response.
size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // For the line "Content-Type:  text/html \r\n", the CR/LF and the blanks around the value are
    // trimmed, giving ("Content-Type", "text/html"). The empty line that ends the headers has no
    // colon and is skipped.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Returning the full byte count tells libcurl the line was consumed. Any other count would abort
  // the transfer.
  return size * n;
}

// Only the first call reads the status and runs on_response. If on_response refuses, stopped is
// set so that get returns success rather than the write error that perform then reports.
bool answer(Transfer& t) {
  if (t.answered) return true;
  t.answered = true;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  t.response.status = static_cast<int>(code);
  if (!(*t.on_response)(t.response)) {
    t.stopped = true;
    return false;
  }
  return true;
}

// libcurl skips the bodies of redirects it follows, so the first piece
// belongs to the final response.
size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  // CURL_WRITEFUNC_ERROR makes curl_easy_perform stop with a write error.
  if (!answer(*t)) return CURL_WRITEFUNC_ERROR;
  if (!(*t->on_piece)({reinterpret_cast<const std::uint8_t*>(data), size * n})) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// Returns an empty string when libcurl cannot parse the URL or find a host. The result is
// lowercased so the trusted-host comparison in get ignores case.
std::string url_host(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* h = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK)
    host = h;
  curl_free(h);
  curl_url_cleanup(u);
  return ascii_lower(host);
}

}  // namespace

// curl_global_init must run before the first easy handle. The once_flag is shared by every
// CurlTransport in the process.
CurlTransport::CurlTransport(CurlOptions options) : options_(std::move(options)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<void> CurlTransport::get(const HttpGet& request, const std::function<bool(const HttpResponse&)>& on_response,
                                const std::function<bool(std::span<const std::uint8_t>)>& on_piece) {
  // The unique_ptr releases the handle with curl_easy_cleanup on every return path.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("the HTTP client could not be set up");
  curl_slist* list = nullptr;
  // Each header is passed as one "Name: value" line. The list is freed when get returns, after
  // perform has finished with it.
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);

  Transfer t;
  t.on_response = &on_response;
  t.on_piece = &on_piece;
  t.curl = curl.get();
  // libcurl writes a failure text into this buffer. It starts zeroed, so an empty first byte means
  // libcurl left no message.
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Both the first request and every redirect are limited to https, so a redirect cannot lead to
  // plain http.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // At most 10 redirects are followed. An 11th makes perform fail.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, as it must when requests run off
  // the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "dorv-desktop");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // The count is passed as seconds, the unit CURLOPT_TIMEOUT takes. A count of zero or less sets
  // no overall limit.
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  if (request.stall.count() > 0) {
    // The transfer is aborted when it stays below 1 byte per second for stall seconds. For
    // example, a stall of 20 ends it after 20 seconds without a byte.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall.count()));
  }
  curl_blob cert{};
  // The extra PEM is used only when the URL's host matches trusted_host, ignoring case.
  // CURL_BLOB_COPY makes libcurl copy the data when the option is set.
  if (!options_.trusted_cert_pem.empty() && url_host(request.url) == ascii_lower(options_.trusted_host)) {
    cert.data = options_.trusted_cert_pem.data();
    cert.len = options_.trusted_cert_pem.size();
    cert.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &cert);
  }

  CURLcode rc = curl_easy_perform(c);
  // A callback chose to stop, so the write error that perform returns is not reported as a
  // failure.
  if (t.stopped) return {};
  // libcurl's own detailed text is preferred, and the generic text for the code is the fallback.
  if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  // A body-less response never reached on_body, so on_response runs here. After a body has arrived
  // this call does nothing.
  answer(t);  // a response without a body
  return {};
}

}  // namespace dorv::platform
