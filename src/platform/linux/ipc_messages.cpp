// Page calls from the web process extension: a body arrives as a sealed
// memfd that the program uses where it lies, an answer leaves as a sealed
// memfd (a file's bytes in the one the kernel filled), so bytes cross
// between the processes in one copy each way; small ones travel inside
// their messages.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/channel/answering.h"
#include "platform/channel/call_parts.h"
#include "platform/channel/routing.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_windows.h"
#include "platform/linux/object_data.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webext/bridge_messages.h"
#include "platform/posix/sealed_memory.h"
#include "platform/posix/shared_memory.h"

namespace dorv::platform {

static_assert(bridge::kJsonPayloadBytes == kJsonPayloadLimit, "the extension and the program bound JSON alike");

namespace {

// A view's side of the message channel; main thread only. budget: answer
// bytes handed to the view's page in shared memory that the page has not
// reported read. process: bumped when the view's web process ended; calls
// of an earlier process are owed to nobody.
struct ViewChannel {
  AnswerBytesBudget budget{bridge::kAnswerBytesWaiting};
  guint64 process = 0;
};

ViewChannel& channel_of(WebKitWebView* view) {
  static const ObjectData<ViewChannel> channels("dorv-view-channel");
  if (ViewChannel* c = channels.find(view)) return *c;
  ViewChannel& c = channels.of(view);
  // A web process that went away took its shared memory and its waiting
  // calls with it; so may the one a new page replaced (it then reports
  // nothing more).
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, int, gpointer) {
                     ViewChannel& vc = channel_of(v);
                     vc.budget.reset();
                     ++vc.process;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_COMMITTED) channel_of(v).budget.reset();
                   }),
                   nullptr);
  return c;
}

AnswerBytesBudget& answer_budget(WebKitWebView* view) { return channel_of(view).budget; }

GVariant* byte_array(const void* data, std::size_t size) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size ? data : "", size, 1);
}

void reply(WebKitWebView* view, WebKitUserMessage* msg, Answer a) {
  AnswerBytesBudget& budget = answer_budget(view);
  // Small bytes go inside the message and hold no shared memory.
  const bool in_message = a.bytes.size() <= bridge::kInlineBytes;
  if (!in_message) a = within_budget(std::move(a), budget);
  unsigned kind = a.kind == Answer::Kind::json    ? bridge::kJson
                  : a.kind == Answer::Kind::bytes ? bridge::kBytes
                                                  : bridge::kError;
  GObjectPtr<GUnixFDList> fds;
  guint64 size = 0;
  GVariant* bytes = nullptr;
  if (a.kind == Answer::Kind::bytes && in_message) {
    bytes = byte_array(a.bytes.data(), a.bytes.size());
    size = a.bytes.size();
  } else if (a.kind == Answer::Kind::bytes) {
    // Bytes that are sealed shared memory already (a file's, filled by the
    // kernel) go as they are; the program's own are copied into a memfd.
    auto* sealed = dynamic_cast<const SealedMemory*>(a.bytes.storage());
    int fd = sealed ? fcntl(sealed->fd(), F_DUPFD_CLOEXEC, 0)
                    : shared_memory_with("dorv-answer", a.bytes.data(), a.bytes.size());
    if (fd < 0) {
      kind = bridge::kError;
      a.text = "the answer could not be passed to the page";
    } else {
      fds = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&fd, 1)));
      size = a.bytes.size();
      budget.add(size);
    }
  }
  GVariant* params = g_variant_new("(uts@ay)", kind, size, a.text.c_str(), bytes ? bytes : byte_array(nullptr, 0));
  webkit_user_message_send_reply(msg, webkit_user_message_new_with_fd_list(bridge::kAnswerName, params, fds.get()));
}

// The raw body: at most kBodyLimit bytes, inside the message (a small one,
// copied) or in the sealed memfd that came with it, used where they lie.
Result<Body> read_body(WebKitUserMessage* msg, GVariant* in_message, guint64 size) {
  std::size_t n = static_cast<std::size_t>(std::min<guint64>(size, kBodyLimit));
  if (n == 0) return Body{};
  GUnixFDList* fds = webkit_user_message_get_fd_list(msg);
  if (fds && g_unix_fd_list_get_length(fds) > 0) return sealed_body(g_unix_fd_list_get(fds, 0, nullptr), n);
  gsize got = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(in_message, &got, 1));
  if (got == 0) return sealed_body(-1, n);
  if (got < n) return fail("the request body is shorter than its announced size");
  return Body(Bytes(p, p + n));
}

}  // namespace

int on_user_message(WebKitWebView* view, WebKitUserMessage* msg, void* data) {
  const char* name = webkit_user_message_get_name(msg);
  if (g_strcmp0(name, bridge::kConsumedName) == 0) {
    GVariant* params = webkit_user_message_get_parameters(msg);
    guint64 size = 0;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kConsumedType)))
      g_variant_get(params, "(t)", &size);
    answer_budget(view).release(size);
    return TRUE;
  }
  if (g_strcmp0(name, bridge::kCallName) != 0) return FALSE;
  auto* self = static_cast<GtkWindows*>(data);
  // Served only once the extension has shown it is the program's own.
  GtkWindows::ChannelStep step = self->channel_step(view, msg);
  if (step == GtkWindows::ChannelStep::held) return TRUE;
  // An answer that comes after the caller's process ended is dropped: it
  // would count against the next page's budget, which never reads it.
  auto pending = pending_on_main([view = GObjectPtr<WebKitWebView>::ref(view),
                                  msg = GObjectPtr<WebKitUserMessage>::ref(msg),
                                  process = channel_of(view).process](Answer a) {
    if (channel_of(view.get()).process == process) reply(view.get(), msg.get(), std::move(a));
  });
  if (step == GtkWindows::ChannelStep::refused) {
    pending->answer(Answer::error(self->channel_refusal()));
    return TRUE;
  }
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kCallType))) {
    pending->answer(Answer::error("malformed call"));
    return TRUE;
  }
  const char *command, *origin, *headers, *json;
  gboolean raw;
  guint64 size;
  g_autoptr(GVariant) in_message = nullptr;
  g_variant_get(params, "(&s&s&s&sbt@ay)", &command, &origin, &headers, &json, &raw, &size, &in_message);
  Caller caller{origin, self->label_of(view), command};
  if (!admitted(self->ipc(), caller, *pending)) return TRUE;

  Call call;
  call.command = caller.command;
  add_headers_from_json(headers, call.headers);
  if (raw) {
    auto body = read_body(msg, in_message, size);
    if (!body) {
      pending->answer(Answer::error("cannot read the request: " + body.error().text));
      return TRUE;
    }
    call.payload = std::move(*body);
  } else {
    auto payload = payload_from_json(json);
    if (!payload) {
      pending->answer(Answer::error(payload.error().text));
      return TRUE;
    }
    call.payload = std::move(*payload);
  }
  hand_over(self->ipc(), std::move(call), pending);
  return TRUE;
}

}  // namespace dorv::platform
