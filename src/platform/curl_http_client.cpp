// The HTTP client on libcurl, which runs the same on every system.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "platform/http_client.h"

namespace dorv::platform {

namespace {

// Runs curl_global_init once per process. make_http_client calls this every time, and the later
// calls do nothing.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the header lines of each answer; a new status line starts over,
// so what remains is the final answer's.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  // After a 301 and then a 200, the 200's status line clears the 301's headers, so head keeps only
  // the final response's headers. This holds for head() and get() alike.
  auto* head = static_cast<HttpHead*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Per-get state, reached by the write callback through its user pointer. on_header fills head, and
// begun makes sink->begin run at most once.
struct GetState {
  CURL* curl = nullptr;
  HttpSink* sink = nullptr;
  HttpHead head;
  bool begun = false;
  bool stopped = false;

  // Reads the final status from libcurl and hands the collected head to the sink. A false return
  // means the sink wants no body.
  bool begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    return sink->begin(head);
  }
};

// libcurl skips the bodies of redirects it follows, so the first piece
// belongs to the final answer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<GetState*>(user);
  size_t len = size * n;
  // The first body piece triggers begin. A refusal there, or from piece, sets stopped and aborts
  // perform with a write error, which get then reports as success.
  if (!st->begun && !st->begin()) {
    st->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!st->sink->piece(reinterpret_cast<const std::uint8_t*>(data), len)) {
    st->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

std::string url_host(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* h = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK)
    host = h;
  curl_free(h);
  curl_url_cleanup(u);
  return ascii_lower(host);
}

class CurlClient : public HttpClient {
 public:
  // Sets the options that stay fixed for the handle's lifetime; prepare resets the per-request
  // ones. headers_ belongs to this client.
  CurlClient(CURL* curl, const HttpSettings& s) : curl_(curl), settings_(s) {
    // curl sends "Accept: */*" of its own unless told not to or given one.
    bool has_accept = false;
    for (const auto& [k, v] : s.headers) has_accept = has_accept || ascii_lower(k) == "accept";
    // An empty "Accept:" entry makes libcurl send no Accept header. The name check ignores case,
    // so "accept" given in the settings counts.
    if (!has_accept) headers_ = curl_slist_append(headers_, "Accept:");
    for (const auto& [k, v] : s.headers) headers_ = curl_slist_append(headers_, (k + ": " + v).c_str());
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    if (!s.user_agent.empty()) curl_easy_setopt(curl_, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    // With https_only, the first request and every redirect must use https. Otherwise http and
    // https are both allowed, in either direction.
    const char* protocols = s.https_only ? "https" : "http,https";
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // The count is passed as milliseconds. A total_timeout of zero or less sets no overall limit.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    if (s.total_timeout.count() > 0)
      curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
    // No byte for the read time-out, while waiting for the answer or its
    // body, ends the request.
    if (s.read_timeout.count() != 0) {
      // LOW_SPEED_TIME takes whole seconds, so the millisecond value is rounded up: 1500 ms gives
      // (1500+999)/1000 = 2 s, and 1 ms gives 1 s. A result below 1, as from a negative setting,
      // becomes 1 s.
      long seconds = static_cast<long>((s.read_timeout.count() + 999) / 1000);
      curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, seconds < 1 ? 1L : seconds);
    }
    // Sets libcurl's receive buffer size, which is the usual size of each piece handed to the
    // sink.
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(s.piece_bytes));
  }
  CurlClient(const CurlClient&) = delete;
  // The handle is cleaned up before the header list it points at is freed.
  ~CurlClient() override {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }

  // Sends a HEAD request on the shared handle. A 4xx or 5xx status comes back as a head, not as a
  // failure, because perform succeeds for any complete response.
  Result<HttpHead> head(const std::string& url) override {
    HttpHead head;
    prepare(url);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    // The caller judges the size header itself; curl would refuse a
    // malformed one with a message of its own.
    curl_easy_setopt(curl_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &head);
    CURLcode rc = curl_easy_perform(curl_);
    if (rc != CURLE_OK) return fail(message(rc));
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    return head;
  }

  Result<void> get(const std::string& url, std::optional<std::uint64_t> from, HttpSink& sink) override {
    GetState st;
    st.curl = curl_;
    st.sink = &sink;
    prepare(url);
    // Turns the method back to GET in case this handle's last request was a HEAD.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    // Given from, the request asks for the bytes from that offset to the end. For example, from =
    // 1024 gives "1024-", which libcurl sends as "Range: bytes=1024-".
    std::string range = from ? std::to_string(*from) + "-" : std::string();
    curl_easy_setopt(curl_, CURLOPT_RANGE, from ? range.c_str() : nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &st.head);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &st);
    CURLcode rc = curl_easy_perform(curl_);
    // Cleared again because head() sets no range and would otherwise inherit this one.
    curl_easy_setopt(curl_, CURLOPT_RANGE, nullptr);
    if (st.stopped) return {};
    if (rc != CURLE_OK) return fail(message(rc));
    // An answer without a body: its status still counts.
    if (!st.begun) st.begin();
    return {};
  }

 private:
  // Resets each per-request option that head or get may have set, so one handle can serve both in
  // any order. Callers set their own callbacks after this call.
  void prepare(const std::string& url) {
    // Cleared so that message() never shows an earlier request's error.
    error_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // The trusted certificate, for every host or for the named one only; a
    // request elsewhere falls back to the system's store.
    std::string& pem = settings_.trusted_pem;
    // An empty trusted_host applies the PEM to every host. CURL_BLOB_COPY lets the local blob go
    // out of scope after the call.
    if (!pem.empty() && (settings_.trusted_host.empty() || url_host(url) == ascii_lower(settings_.trusted_host))) {
      curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, &blob);
    } else {
      // Clears a certificate set for an earlier request to the trusted host.
      curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, nullptr);
    }
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl_, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
  }
  // The detailed buffer text is preferred; trailing newlines and spaces are trimmed from either
  // text.
  std::string message(CURLcode rc) const {
    std::string m = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
  }

  CURL* curl_;
  curl_slist* headers_ = nullptr;
  HttpSettings settings_;
  // The error buffer is a member, so the address given to libcurl stays valid as long as the
  // handle.
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

// Fails only when libcurl cannot create a handle. Otherwise the client takes ownership of that
// handle.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpSettings& s) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the HTTP client could not be made");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(curl, s));
}

}  // namespace dorv::platform
