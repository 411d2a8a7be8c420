// Page calls as POST requests to the custom scheme: the command name is the
// path, the body JSON or raw bytes. WebKit hands over the whole body before
// the handler runs, and reads the answer in small pieces, so this transport
// is the slower one; it serves where the web process extension is missing.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <variant>

#include "platform/channel/answering.h"
#include "platform/channel/call_parts.h"
#include "platform/channel/routing.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_windows.h"
#include "platform/linux/page_channel.h"

namespace dorv::platform {

namespace {

constexpr std::size_t kReadPiece = 4 << 20;

// Finishes a scheme request with an answer; main thread only.
void finish(WebKitURISchemeRequest* req, const std::string& origin, Answer a) {
  SchemeReply reply = scheme_reply(std::move(a), origin);
  g_autoptr(GBytes) bytes = std::visit(
      [](auto& body) {
        using Body = std::decay_t<decltype(body)>;
        auto* kept = new Body(std::move(body));
        return g_bytes_new_with_free_func(
            kept->data(), kept->size(), [](gpointer p) { delete static_cast<Body*>(p); }, kept);
      },
      reply.body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto r = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(r.get(), reply.status, std::string(reply.reason).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(reply.content_type).c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  if (reply.allow_origin) soup_message_headers_append(h, "Access-Control-Allow-Origin", reply.allow_origin->c_str());
  webkit_uri_scheme_response_set_http_headers(r.get(), h);
  webkit_uri_scheme_request_finish_with_response(req, r.get());
}

std::shared_ptr<PendingAnswer> pending_for(WebKitURISchemeRequest* req, std::string origin) {
  return pending_on_main([req = GObjectPtr<WebKitURISchemeRequest>::ref(req), origin = std::move(origin)](Answer a) {
    finish(req.get(), origin, std::move(a));
  });
}

struct BodyRead {
  GtkWindows* windows;
  std::shared_ptr<PendingAnswer> pending;
  GObjectPtr<GInputStream> stream;
  Call call;
  Bytes buf;
  std::size_t used = 0;
  bool json = true;
};

void deliver(BodyRead* r) {
  r->buf.resize(r->used);
  if (r->json) {
    auto payload = payload_from_json(std::string_view(reinterpret_cast<const char*>(r->buf.data()), r->buf.size()));
    if (!payload) return r->pending->answer(Answer::error(payload.error().text));
    r->call.payload = std::move(*payload);
  } else {
    r->call.payload = std::move(r->buf);
  }
  hand_over(r->windows->ipc(), std::move(r->call), r->pending);
}

void read_more(BodyRead* r);

// A raw body is read to one byte past what commands accept, a JSON payload
// to one byte past its own bound: enough to refuse either.
std::size_t limit_of(const BodyRead& r) { return r.json ? kJsonPayloadLimit + 1 : kBodyLimit; }

void on_read(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<BodyRead> r(static_cast<BodyRead*>(data));
  g_autoptr(GError) err = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
  if (n < 0) {
    r->pending->answer(Answer::error(err ? err->message : "cannot read the request"));
  } else if (n > 0) {
    r->used += static_cast<std::size_t>(n);
    if (r->used < limit_of(*r)) return read_more(r.release());
  }
  if (n >= 0) deliver(r.get());
}

void read_more(BodyRead* r) {
  std::size_t want = std::min(kReadPiece, limit_of(*r) - r->used);
  if (r->buf.size() < r->used + want) r->buf.resize(r->used + want);
  g_input_stream_read_async(r->stream.get(), r->buf.data() + r->used, want, G_PRIORITY_DEFAULT, nullptr, on_read, r);
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* req, void* data) {
  auto* self = static_cast<GtkWindows*>(data);
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  auto pending = pending_for(req, origin ? origin : "");

  const char* path = webkit_uri_scheme_request_get_path(req);
  g_autofree char* name = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
  Caller caller{origin ? origin : "", self->label_of(webkit_uri_scheme_request_get_web_view(req)), name ? name : ""};

  // Decide who may call before touching the body: reading a Blob body from a
  // page WebKit did not expect can crash inside WebKit.
  if (!admitted(self->ipc(), caller, *pending)) return;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!method || g_strcmp0(method, "POST") != 0) return pending->answer(Answer::error("IPC calls use POST"));

  auto r = std::make_unique<BodyRead>(BodyRead{self, pending, {}, Call{}, {}, 0, true});
  r->call.command = caller.command;
  if (h) {
    soup_message_headers_foreach(
        h, [](const char* k, const char* v, gpointer c) { static_cast<Call*>(c)->headers.add(k, v); }, &r->call);
    const char* type = soup_message_headers_get_content_type(h, nullptr);
    r->json = !(type && is_raw_body_type(type));
  }
  r->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(req));
  if (!r->stream) return deliver(r.get());
  read_more(r.release());
}

}  // namespace dorv::platform
