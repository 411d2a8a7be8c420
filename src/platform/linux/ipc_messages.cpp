// Page calls from the web process extension: the body arrives as a memfd,
// the answer leaves as one, so bytes cross between the processes in one copy
// each way.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk_windows.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webext/bridge_messages.h"

namespace dorv::platform {

namespace {

// Answer bytes handed to a view's page in shared memory that the page has
// not reported read; main thread only.
guint64& answer_bytes_waiting(WebKitWebView* view) {
  static GQuark key = g_quark_from_static_string("dorv-answer-bytes");
  auto* n = static_cast<guint64*>(g_object_get_qdata(G_OBJECT(view), key));
  if (!n) {
    n = new guint64(0);
    g_object_set_qdata_full(G_OBJECT(view), key, n, [](gpointer p) { delete static_cast<guint64*>(p); });
    // A web process that went away took its shared memory with it; so may
    // the one a new page replaced (it then reports nothing more).
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, int, gpointer) { answer_bytes_waiting(v) = 0; }), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_COMMITTED) answer_bytes_waiting(v) = 0;
                     }),
                     nullptr);
  }
  return *n;
}

int memfd_with(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("dorv-answer", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = write(fd, data + put, size - put);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    put += static_cast<std::size_t>(n);
  }
  return fd;
}

void reply(WebKitWebView* view, WebKitUserMessage* msg, Answer a) {
  if (a.kind == Answer::Kind::bytes && !a.bytes.empty()) {
    guint64& waiting = answer_bytes_waiting(view);
    if (a.bytes.size() > bridge::kAnswerBytesWaiting - std::min(waiting, bridge::kAnswerBytesWaiting)) {
      a = Answer::error("busy");
    }
  }
  unsigned kind = a.kind == Answer::Kind::json    ? bridge::kJson
                  : a.kind == Answer::Kind::bytes ? bridge::kBytes
                                                  : bridge::kError;
  GUnixFDList* fds = nullptr;
  guint64 size = 0;
  if (a.kind == Answer::Kind::bytes && !a.bytes.empty()) {
    int fd = memfd_with(a.bytes.data(), a.bytes.size());
    if (fd < 0) {
      kind = bridge::kError;
      a.text = "the answer could not be passed to the page";
    } else {
      fds = g_unix_fd_list_new_from_array(&fd, 1);
      size = a.bytes.size();
      answer_bytes_waiting(view) += size;
    }
  }
  GVariant* params = g_variant_new(bridge::kAnswerType, kind, size, a.text.c_str());
  WebKitUserMessage* r = webkit_user_message_new_with_fd_list(bridge::kAnswerName, params, fds);
  if (fds) g_object_unref(fds);
  webkit_user_message_send_reply(msg, r);
}

// The raw body: at most kBodyLimit bytes of the memfd that came with it.
std::optional<Bytes> read_body(WebKitUserMessage* msg, guint64 size) {
  Bytes body(std::min<std::size_t>(size, kBodyLimit));
  GUnixFDList* fds = webkit_user_message_get_fd_list(msg);
  int fd = fds && !body.empty() ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  std::size_t got = 0;
  while (fd >= 0 && got < body.size()) {
    ssize_t n = pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got != body.size()) return std::nullopt;
  return body;
}

}  // namespace

int on_user_message(WebKitWebView* view, WebKitUserMessage* msg, void* data) {
  const char* name = webkit_user_message_get_name(msg);
  if (g_strcmp0(name, bridge::kConsumedName) == 0) {
    GVariant* params = webkit_user_message_get_parameters(msg);
    guint64 size = 0;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kConsumedType))) g_variant_get(params, "(t)", &size);
    guint64& waiting = answer_bytes_waiting(view);
    waiting -= std::min(waiting, size);
    return TRUE;
  }
  if (g_strcmp0(name, bridge::kCallName) != 0) return FALSE;
  auto* self = static_cast<GtkWindows*>(data);
  g_object_ref(msg);
  g_object_ref(view);
  auto pending = std::make_shared<PendingAnswer>([view, msg](Answer a) {
    reply(view, msg, std::move(a));
    g_object_unref(msg);
    g_object_unref(view);
  });
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kCallType))) {
    pending->answer(Answer::error("malformed call"));
    return TRUE;
  }
  const char *command, *origin, *headers, *json;
  gboolean raw;
  guint64 size;
  g_variant_get(params, "(&s&s&s&sbt)", &command, &origin, &headers, &json, &raw, &size);
  Caller caller{origin, self->label_of(view), command};
  if (!admitted(self->ipc(), caller, *pending)) return TRUE;

  Call call;
  call.command = caller.command;
  Json h = Json::parse(headers, nullptr, false);
  if (h.is_object())
    for (auto it = h.begin(); it != h.end(); ++it)
      if (it.value().is_string()) call.headers.add(it.key(), it.value().get<std::string>());
  if (raw) {
    auto body = read_body(msg, size);
    if (!body) {
      pending->answer(Answer::error("cannot read the request"));
      return TRUE;
    }
    call.payload = std::move(*body);
  } else {
    Json j = *json ? Json::parse(json, nullptr, false) : Json::object();
    if (j.is_discarded()) {
      pending->answer(Answer::error("invalid JSON payload"));
      return TRUE;
    }
    call.payload = std::move(j);
  }
  hand_over(self->ipc(), std::move(call), pending);
  return TRUE;
}

}  // namespace dorv::platform
