// Page calls as POST requests to the custom scheme: the command name is the
// path, the body JSON or raw bytes. WebKit hands over the whole body before
// the handler runs, and reads the answer in small pieces, so this transport
// is the slower one; it serves where the web process extension is missing.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk_windows.h"
#include "platform/linux/page_channel.h"

namespace dorv::platform {

namespace {

constexpr std::size_t kReadPiece = 4 << 20;

// Finishes a scheme request with an answer; main thread only.
void finish(WebKitURISchemeRequest* req, const std::string& origin, Answer a) {
  GBytes* bytes;
  const char* type;
  int status = 200;
  if (a.kind == Answer::Kind::bytes) {
    auto* v = new Bytes(std::move(a.bytes));
    bytes = g_bytes_new_with_free_func(v->data(), v->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, v);
    type = "application/octet-stream";
  } else {
    auto* s = new std::string(std::move(a.text));
    bytes = g_bytes_new_with_free_func(s->data(), s->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                       s);
    if (a.kind == Answer::Kind::error) {
      status = 400;
      type = "text/plain; charset=utf-8";
    } else {
      type = "application/json";
    }
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, status, status == 200 ? "OK" : "Bad Request");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  if (!origin.empty() && origin != "null") soup_message_headers_append(h, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::shared_ptr<PendingAnswer> pending_for(WebKitURISchemeRequest* req, std::string origin) {
  g_object_ref(req);
  return std::make_shared<PendingAnswer>([req, origin = std::move(origin)](Answer a) {
    finish(req, origin, std::move(a));
    g_object_unref(req);
  });
}

struct BodyRead {
  GtkWindows* windows;
  std::shared_ptr<PendingAnswer> pending;
  GInputStream* stream;
  Call call;
  Bytes buf;
  std::size_t used = 0;
  bool json = true;
};

void deliver(BodyRead* r) {
  r->buf.resize(r->used);
  if (r->json) {
    std::string_view text(reinterpret_cast<const char*>(r->buf.data()), r->buf.size());
    Json j = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    if (j.is_discarded()) return r->pending->answer(Answer::error("invalid JSON payload"));
    r->call.payload = std::move(j);
  } else {
    r->call.payload = std::move(r->buf);
  }
  hand_over(r->windows->ipc(), std::move(r->call), r->pending);
}

void read_more(BodyRead* r);

void on_read(GObject* src, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<BodyRead*>(data);
  GError* err = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
  if (n < 0) {
    r->pending->answer(Answer::error(err ? err->message : "cannot read the request"));
    g_clear_error(&err);
  } else if (n > 0) {
    r->used += static_cast<std::size_t>(n);
    if (r->used < kBodyLimit) return read_more(r);
  }
  if (n >= 0) deliver(r);
  g_object_unref(r->stream);
  delete r;
}

void read_more(BodyRead* r) {
  std::size_t want = std::min(kReadPiece, kBodyLimit - r->used);
  if (r->buf.size() < r->used + want) r->buf.resize(r->used + want);
  g_input_stream_read_async(r->stream, r->buf.data() + r->used, want, G_PRIORITY_DEFAULT, nullptr, on_read, r);
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* req, void* data) {
  auto* self = static_cast<GtkWindows*>(data);
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  auto pending = pending_for(req, origin ? origin : "");

  const char* path = webkit_uri_scheme_request_get_path(req);
  char* name = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
  Caller caller{origin ? origin : "", self->label_of(webkit_uri_scheme_request_get_web_view(req)),
                name ? name : ""};
  g_free(name);

  // Decide who may call before touching the body: reading a Blob body from a
  // page WebKit did not expect can crash inside WebKit.
  if (!admitted(self->ipc(), caller, *pending)) return;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!method || g_strcmp0(method, "POST") != 0) return pending->answer(Answer::error("IPC calls use POST"));

  auto* r = new BodyRead{self, pending, nullptr, Call{}, {}, 0, true};
  r->call.command = caller.command;
  if (h) {
    soup_message_headers_foreach(
        h, [](const char* k, const char* v, gpointer c) { static_cast<Call*>(c)->headers.add(k, v); }, &r->call);
    const char* type = soup_message_headers_get_content_type(h, nullptr);
    r->json = !(type && g_ascii_strcasecmp(type, "application/octet-stream") == 0);
  }
  r->stream = webkit_uri_scheme_request_get_http_body(req);
  if (!r->stream) {
    deliver(r);
    delete r;
    return;
  }
  read_more(r);
}

}  // namespace dorv::platform
