// Loaded by WebKit into each web process. Gives every frame a native
// function that hands a page call to the program with its bytes in shared
// memory, and turns the answer back into a value for the page.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "platform/linux/webext/bridge_messages.h"

namespace {

using namespace dorv::platform::bridge;

struct FrameLink {
  WebKitWebPage* page;
  WebKitFrame* frame;
};

struct Waiting {
  JSCContext* ctx;
  JSCValue* resolve;
  JSCValue* reject;
};

// The frame's origin as an Origin header would name it; empty for frames
// without one (about:, data:, srcdoc).
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!u) return {};
  std::string out;
  const char* host = g_uri_get_host(u);
  if (host && *host) {
    out = std::string(g_uri_get_scheme(u)) + "://";
    out += std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : host;
    if (g_uri_get_port(u) != -1) out += ":" + std::to_string(g_uri_get_port(u));
  }
  g_uri_unref(u);
  return out;
}

int memfd_with(const void* data, gsize size) {
  int fd = memfd_create("dorv-call", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  gsize put = 0;
  while (put < size) {
    ssize_t n = write(fd, p + put, size - put);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    put += static_cast<gsize>(n);
  }
  return fd;
}

void settle(Waiting* w, JSCValue* fn, JSCValue* value) {
  JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(w->resolve);
  g_object_unref(w->reject);
  g_object_unref(w->ctx);
  delete w;
}

void fail_with(Waiting* w, const char* text) {
  JSCValue* v = jsc_value_new_string(w->ctx, text);
  settle(w, w->reject, v);
  g_object_unref(v);
}

// A new ArrayBuffer holding the answer's bytes, read straight from the
// shared memory into the buffer's own storage. (WebKit's web process may not
// wrap outside memory in an ArrayBuffer, so one copy is needed.)
JSCValue* bytes_value(JSCContext* ctx, GUnixFDList* fds, guint64 size) {
  std::string make = "new ArrayBuffer(" + std::to_string(size) + ")";
  JSCValue* buffer = jsc_context_evaluate(ctx, make.c_str(), -1);
  if (!buffer || !jsc_value_is_array_buffer(buffer)) {
    if (buffer) g_object_unref(buffer);
    return nullptr;
  }
  if (size == 0) return buffer;
  gsize length = 0;
  auto* data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &length));
  int fd = fds ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  guint64 got = 0;
  while (fd >= 0 && data && length == size && got < size) {
    ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<guint64>(n);
  }
  if (fd >= 0) close(fd);
  if (got != size) {
    g_object_unref(buffer);
    return nullptr;
  }
  return buffer;
}

void on_answer(GObject* src, GAsyncResult* res, gpointer data) {
  auto* w = static_cast<Waiting*>(data);
  GError* err = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(src), res, &err);
  if (!reply) {
    fail_with(w, err ? err->message : "the program did not answer");
    g_clear_error(&err);
    return;
  }
  guint kind = kError;
  guint64 size = 0;
  const char* text = "";
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kAnswerType))) g_variant_get(params, "(ut&s)", &kind, &size, &text);
  JSCValue* value = nullptr;
  if (kind == kJson) value = jsc_value_new_from_json(w->ctx, text);
  else if (kind == kBytes) value = bytes_value(w->ctx, webkit_user_message_get_fd_list(reply), size);
  if (kind == kError || !value) {
    fail_with(w, kind == kError ? text : "the answer could not be read");
  } else {
    settle(w, w->resolve, value);
  }
  if (value) g_object_unref(value);
  g_object_unref(reply);
}

// native(command, headersJson, payload, resolve, reject)
JSCValue* native_invoke(GPtrArray* args, gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  if (args->len < 5) return nullptr;
  auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  JSCContext* ctx = jsc_value_get_context(arg(0));
  char* command = jsc_value_to_string(arg(0));
  char* headers = jsc_value_to_string(arg(1));
  JSCValue* payload = arg(2);
  const void* body = nullptr;
  gsize size = 0;
  bool raw = false;
  char* json = nullptr;
  if (jsc_value_is_array_buffer(payload)) {
    body = jsc_value_array_buffer_get_data(payload, &size);
    raw = true;
  } else if (jsc_value_is_typed_array(payload)) {
    body = jsc_value_typed_array_get_data(payload, nullptr);
    size = jsc_value_typed_array_get_size(payload);
    raw = true;
  } else {
    json = jsc_value_to_string(payload);
  }
  GUnixFDList* fds = nullptr;
  if (raw && size > 0) {
    int fd = memfd_with(body, size);
    if (fd >= 0) fds = g_unix_fd_list_new_from_array(&fd, 1);
    else size = 0;
  }
  std::string origin = origin_of(webkit_frame_get_uri(link->frame));
  GVariant* params = g_variant_new(kCallType, command ? command : "", origin.c_str(), headers ? headers : "{}",
                                   json ? json : "", raw, static_cast<guint64>(size));
  WebKitUserMessage* m = webkit_user_message_new_with_fd_list(kCallName, params, fds);
  if (fds) g_object_unref(fds);
  auto* w = new Waiting{JSC_CONTEXT(g_object_ref(ctx)), JSC_VALUE(g_object_ref(arg(3))), JSC_VALUE(g_object_ref(arg(4)))};
  webkit_web_page_send_message_to_view(link->page, m, nullptr, on_answer, w);
  g_free(command);
  g_free(headers);
  g_free(json);
  return jsc_value_new_undefined(ctx);
}

void free_link(gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  g_object_unref(link->frame);
  g_object_unref(link->page);
  delete link;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* link = new FrameLink{WEBKIT_WEB_PAGE(g_object_ref(page)), WEBKIT_FRAME(g_object_ref(frame))};
  JSCValue* fn = jsc_value_new_function_variadic(ctx, kNativeName, G_CALLBACK(native_invoke), link, free_link,
                                                 JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  jsc_value_object_define_property_data(global, kNativeName, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  // Which view's page this is, so a window's own scripts can skip popups.
  JSCValue* id = jsc_value_new_number(ctx, static_cast<double>(webkit_web_page_get_id(page)));
  jsc_value_object_define_property_data(global, kPageIdName, JSC_VALUE_PROPERTY_ENUMERABLE, id);
  g_object_unref(id);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
