// Loaded by WebKit into each web process. Gives every document a native
// function that hands a page call to the program with its bytes in shared
// memory, and turns the answer back into a value for the page.
//
// Who calls is decided here, in native code, from the called function
// itself: each function is bound to the document it was made for (its frame
// and the document's own global object, which a document keeps while it
// waits in the back/forward cache), and names as the caller that document's
// security origin, read in a script world of our own that page script
// cannot reach. A function kept after its frame moved on to another
// document names no one, so the program refuses it, until that document is
// its frame's again; an opaque origin is "null" and refused too.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/object_data.h"
#include "platform/linux/webext/bridge_messages.h"
#include "platform/linux/webext/own_digest.h"
#include "platform/linux/webext/start_reports.h"
#include "platform/posix/shared_memory.h"

namespace {

using namespace dorv::platform::bridge;
using dorv::platform::GObjectPtr;
using dorv::platform::ObjectData;
using dorv::platform::read_shared_memory;
using dorv::platform::shared_memory_with;

// Per page (one per view): what its calls have in flight.
struct PageLoad {
  unsigned calls = 0;
  guint64 body_bytes = 0;
  guint64 text_bytes = 0;  // JSON payloads and headers
};

struct FrameLink {
  GObjectPtr<WebKitWebPage> page;
  GObjectPtr<WebKitFrame> frame;
};

struct Waiting {
  GObjectPtr<WebKitWebPage> page;
  GObjectPtr<JSCContext> ctx;
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
  guint64 body_bytes;
  guint64 text_bytes;
};

WebKitScriptWorld* g_caller_world = nullptr;  // ours alone: no page script runs in it
bool g_fail_shared_memory = false;            // test builds: as if memfd_create failed

PageLoad* load_of(WebKitWebPage* page) {
  static const ObjectData<PageLoad> loads("dorv-page-load");
  return &loads.of(page);
}

// False once the frame left its page (its iframe was removed): WebKit then
// has no script context for it, and asking for one as a JSCContext would
// crash.
bool frame_attached(WebKitFrame* frame) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_frame_get_javascript_global_context(frame) != nullptr;
#pragma GCC diagnostic pop
}

// The calling document's origin as an Origin header names it ("null" for an
// opaque one), or empty when the function's document is not its frame's
// current document (restored from the back/forward cache, it is again).
// fn_ctx is the function's own global context: a document's own, made anew
// for each document the frame loads.
std::string caller_origin(FrameLink* link, JSCContext* fn_ctx) {
  WebKitFrame* frame = link->frame.get();
  if (!frame_attached(frame)) return {};
  {
    g_autoptr(JSCContext) now = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    if (now != fn_ctx) return {};
  }
  g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, g_caller_world);
  if (!ours) return {};
  std::string origin;
  g_autoptr(JSCValue) v = jsc_context_evaluate(ours, "self.origin", -1);
  if (v && jsc_value_is_string(v) && !jsc_context_get_exception(ours)) {
    g_autofree char* text = jsc_value_to_string(v);
    origin = text ? text : "";
  }
  jsc_context_clear_exception(ours);
  return origin;
}

int memfd_with(const void* data, gsize size) {
  if (g_fail_shared_memory) {
    errno = EMFILE;
    return -1;
  }
  return shared_memory_with("dorv-call", data, size);
}

void reject_now(JSCContext* ctx, JSCValue* reject, const std::string& text) {
  g_autoptr(JSCValue) v = jsc_value_new_string(ctx, text.c_str());
  g_autoptr(JSCValue) r = jsc_value_function_call(reject, JSC_TYPE_VALUE, v, G_TYPE_NONE);
}

// Ends the call: resolves or rejects its Promise and gives back its share.
void settle(std::unique_ptr<Waiting> w, JSCValue* fn, JSCValue* value) {
  PageLoad* load = load_of(w->page.get());
  --load->calls;
  load->body_bytes -= w->body_bytes;
  load->text_bytes -= w->text_bytes;
  g_autoptr(JSCValue) r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void fail_with(std::unique_ptr<Waiting> w, const char* text) {
  g_autoptr(JSCValue) v = jsc_value_new_string(w->ctx.get(), text);
  JSCValue* reject = w->reject.get();
  settle(std::move(w), reject, v);
}

// Tells the program that an answer's shared memory is gone.
void consumed(WebKitWebPage* page, guint64 size) {
  if (size == 0) return;
  GVariant* params = g_variant_new(kConsumedType, size);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kConsumedName, params), nullptr, nullptr, nullptr);
}

// A new ArrayBuffer of size bytes and its storage, made without running any
// of the page's script; nullptr when none can be made.
JSCValue* new_buffer(JSCContext* ctx, guint64 size, char** data) {
  g_autoptr(JSCValue) view = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size);
  g_autoptr(JSCValue) buffer = view ? jsc_value_typed_array_get_buffer(view) : nullptr;
  jsc_context_clear_exception(ctx);
  if (!buffer || !jsc_value_is_array_buffer(buffer)) return nullptr;
  gsize length = 0;
  *data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &length));
  if (length != size || (size > 0 && !*data)) return nullptr;
  return static_cast<JSCValue*>(g_steal_pointer(&buffer));
}

// The answer's bytes, read straight from the shared memory into a new
// ArrayBuffer's own storage. JavaScriptCore keeps typed array storage in a
// cage of its own, away from other memory (the Primitive Gigacage); WebKit's
// web process ends itself when anything would wrap memory outside it, such
// as a mapping of the shared memory, in an ArrayBuffer. So the bytes are
// copied, once, into memory inside it.
JSCValue* shared_bytes_value(JSCContext* ctx, GUnixFDList* fds, guint64 size) {
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  char* data = nullptr;
  g_autoptr(JSCValue) buffer = new_buffer(ctx, size, &data);
  bool read = buffer && read_shared_memory(fd, data, size);
  if (fd >= 0) close(fd);
  return read ? static_cast<JSCValue*>(g_steal_pointer(&buffer)) : nullptr;
}

// Bytes that came inside the answer.
JSCValue* inline_bytes_value(JSCContext* ctx, GVariant* bytes, guint64 size) {
  gsize n = 0;
  const void* from = bytes ? g_variant_get_fixed_array(bytes, &n, 1) : nullptr;
  char* data = nullptr;
  if (n != size) return nullptr;
  JSCValue* buffer = new_buffer(ctx, size, &data);
  if (buffer && size > 0) memcpy(data, from, size);
  return buffer;
}

void on_answer(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
  g_autoptr(GError) err = nullptr;
  g_autoptr(WebKitUserMessage) reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(src), res, &err);
  if (!reply) return fail_with(std::move(w), err ? err->message : "the program did not answer");
  guint kind = kError;
  guint64 size = 0;
  const char* text = "";
  g_autoptr(GVariant) bytes = nullptr;
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kAnswerType)))
    g_variant_get(params, "(ut&s@ay)", &kind, &size, &text, &bytes);
  g_autoptr(JSCValue) value = nullptr;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (kind == kJson) {
    value = jsc_value_new_from_json(w->ctx.get(), text);
  } else if (kind == kBytes && fds && g_unix_fd_list_get_length(fds) > 0) {
    value = shared_bytes_value(w->ctx.get(), fds, size);
    consumed(w->page.get(), size);
  } else if (kind == kBytes) {
    value = inline_bytes_value(w->ctx.get(), bytes, size);
  }
  if (kind == kError || !value) return fail_with(std::move(w), kind == kError ? text : "the answer could not be read");
  JSCValue* resolve = w->resolve.get();
  settle(std::move(w), resolve, value);
}

// native(command, headersJson, payload, resolve, reject): command and
// headers are strings, payload a JSON string or an ArrayBuffer / typed
// array, resolve and reject functions. Nothing of the page's runs while the
// call is checked: the arguments are read as the values they are.
JSCValue* native_invoke(GPtrArray* args, gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  if (args->len < 5) return nullptr;
  auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  JSCContext* ctx = jsc_value_get_context(arg(0));
  JSCValue* payload = arg(2);
  JSCValue* resolve = arg(3);
  JSCValue* reject = arg(4);
  bool raw = jsc_value_is_array_buffer(payload) || jsc_value_is_typed_array(payload);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return jsc_value_new_undefined(ctx);
  if (!jsc_value_is_string(arg(0)) || !jsc_value_is_string(arg(1)) || (!raw && !jsc_value_is_string(payload))) {
    reject_now(ctx, reject, "malformed call");
    return jsc_value_new_undefined(ctx);
  }
  g_autofree char* command = jsc_value_to_string(arg(0));
  std::string origin = caller_origin(link, ctx);
  // A refused caller sends no headers, payload or body: the program answers
  // it from the origin alone, and nothing of it is copied.
  bool admitted = !origin.empty() && origin != "null";
  g_autofree char* headers = admitted ? jsc_value_to_string(arg(1)) : nullptr;
  g_autofree char* json = admitted && !raw ? jsc_value_to_string(payload) : nullptr;
  const void* body = nullptr;
  gsize size = 0;
  if (admitted && jsc_value_is_array_buffer(payload)) {
    body = jsc_value_array_buffer_get_data(payload, &size);
  } else if (admitted && raw) {
    body = jsc_value_typed_array_get_data(payload, nullptr);
    size = jsc_value_typed_array_get_size(payload);
  }
  gsize headers_size = headers ? strlen(headers) : 0;
  gsize json_size = json ? strlen(json) : 0;
  // Everything the call copies counts against the page's bounds.
  guint64 text = headers_size + json_size;
  PageLoad* load = load_of(link->page.get());
  GObjectPtr<GUnixFDList> fds;
  std::string refusal;
  if (json_size > kJsonPayloadBytes || headers_size > kHeaderBytes) {
    refusal = "payload too large";
  } else if (load->calls >= kCallsInFlight || size > kBodyBytesInFlight - load->body_bytes ||
             text > kTextBytesInFlight - load->text_bytes) {
    refusal = "busy";
  } else if (raw && size > kInlineBytes) {
    int fd = memfd_with(body, size);
    if (fd >= 0)
      fds = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&fd, 1)));
    else
      refusal = std::string("the request body could not be handed to the program: ") + g_strerror(errno);
  }
  if (!refusal.empty()) {
    reject_now(ctx, reject, refusal);
  } else {
    // A small body goes inside the message, copied.
    gsize inline_size = raw && size <= kInlineBytes ? size : 0;
    GVariant* inline_body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_size ? body : "", inline_size, 1);
    GVariant* params = g_variant_new("(ssssbt@ay)", command ? command : "", origin.c_str(), headers ? headers : "{}",
                                     json ? json : "", raw, static_cast<guint64>(size), inline_body);
    WebKitUserMessage* m = webkit_user_message_new_with_fd_list(kCallName, params, fds.get());
    ++load->calls;
    load->body_bytes += size;
    load->text_bytes += text;
    auto* w = new Waiting{link->page,
                          GObjectPtr<JSCContext>::ref(ctx),
                          GObjectPtr<JSCValue>::ref(resolve),
                          GObjectPtr<JSCValue>::ref(reject),
                          size,
                          text};
    webkit_web_page_send_message_to_view(link->page.get(), m, nullptr, on_answer, w);
  }
  return jsc_value_new_undefined(ctx);
}

void free_link(gpointer data) { delete static_cast<FrameLink*>(data); }

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  report_window_object(page, frame, g_caller_world);
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* link = new FrameLink{GObjectPtr<WebKitWebPage>::ref(page), GObjectPtr<WebKitFrame>::ref(frame)};
  g_autoptr(JSCValue) fn = jsc_value_new_function_variadic(ctx, kNativeName, G_CALLBACK(native_invoke), link, free_link,
                                                           JSC_TYPE_VALUE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(ctx);
  jsc_value_object_define_property_data(global, kNativeName, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  // Which view's page this is, so a window's own scripts can skip popups.
  g_autoptr(JSCValue) id = jsc_value_new_number(ctx, static_cast<double>(webkit_web_page_get_id(page)));
  jsc_value_object_define_property_data(global, kPageIdName, JSC_VALUE_PROPERTY_ENUMERABLE, id);
}

// Tells the program what this extension is and what it was handed. The
// program starts a web process with its own identity; an extension that is
// not the one the program wrote (another build's, left in its folder) gives
// no page its entry point, and the program refuses it too.
bool announce(WebKitWebExtension* extension, const GVariant* given) {
  const char* version = "";
  const char* digest = "";
  auto* data = const_cast<GVariant*>(given);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(kIdentityType)))
    g_variant_get(data, "(&s&s)", &version, &digest);
  std::string own = dorv::platform::bridge::own_digest();
  bool silent = false;
#ifdef DORV_TEST_BUILD
  silent = g_getenv("DORV_TEST_EXTENSION_SILENT") != nullptr;
#endif
  if (!silent) {
    GVariant* params = g_variant_new(kHelloType, own.c_str(), version, digest);
    webkit_web_extension_send_message_to_context(extension, webkit_user_message_new(kHelloName, params), nullptr,
                                                 nullptr, nullptr);
  }
  return !own.empty() && own == digest;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  if (!announce(extension, data)) return;
  g_caller_world = webkit_script_world_new_with_name("dorv-caller");
#ifdef DORV_TEST_BUILD
  g_fail_shared_memory = g_getenv("DORV_TEST_NO_SHARED_MEMORY") != nullptr;
#endif
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
