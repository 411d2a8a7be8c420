// Loaded by WebKit into each web process. Gives every document a native
// function that hands a page call to the program with its bytes in shared
// memory, and turns the answer back into a value for the page.
//
// Who calls is decided here, in native code, from the called function
// itself: each function is bound to the document it was made for (its frame,
// that frame's document generation and the document's own global object),
// and names as the caller that document's security origin, read in a script
// world of our own that page script cannot reach. A function kept after its
// frame moved on to another document names no one, so the program refuses
// it; an opaque origin is "null" and refused too.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/webext/bridge_messages.h"

namespace {

using namespace dorv::platform::bridge;

// Per page (one per view): what its calls have in flight.
struct PageLoad {
  unsigned calls = 0;
  guint64 body_bytes = 0;
};

struct FrameLink {
  WebKitWebPage* page;
  WebKitFrame* frame;
  guint64 generation;  // the frame's document this function was made for
};

struct Waiting {
  WebKitWebPage* page;
  JSCContext* ctx;
  JSCValue* resolve;
  JSCValue* reject;
  guint64 body_bytes;
};

WebKitScriptWorld* g_caller_world = nullptr;  // ours alone: no page script runs in it
bool g_fail_shared_memory = false;            // test builds: as if memfd_create failed

PageLoad* load_of(WebKitWebPage* page) {
  static GQuark key = g_quark_from_static_string("dorv-page-load");
  auto* load = static_cast<PageLoad*>(g_object_get_qdata(G_OBJECT(page), key));
  if (!load) {
    load = new PageLoad;
    g_object_set_qdata_full(G_OBJECT(page), key, load, [](gpointer p) { delete static_cast<PageLoad*>(p); });
  }
  return load;
}

// The page's main frame, as its window objects showed it.
GQuark main_frame_key() {
  static GQuark key = g_quark_from_static_string("dorv-main-frame");
  return key;
}

// Counts the documents a frame has held: bumped each time its window object
// is cleared for a new document.
guint64* generation_of(WebKitFrame* frame) {
  static GQuark key = g_quark_from_static_string("dorv-frame-generation");
  auto* gen = static_cast<guint64*>(g_object_get_qdata(G_OBJECT(frame), key));
  if (!gen) {
    gen = new guint64(0);
    g_object_set_qdata_full(G_OBJECT(frame), key, gen, [](gpointer p) { delete static_cast<guint64*>(p); });
  }
  return gen;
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
// current document. fn_ctx is the function's own global context.
std::string caller_origin(FrameLink* link, JSCContext* fn_ctx) {
  if (*generation_of(link->frame) != link->generation) return {};
  if (!frame_attached(link->frame)) return {};
  JSCContext* now = webkit_frame_get_js_context_for_script_world(link->frame, webkit_script_world_get_default());
  bool current = now == fn_ctx;
  if (now) g_object_unref(now);
  if (!current) return {};
  JSCContext* ours = webkit_frame_get_js_context_for_script_world(link->frame, g_caller_world);
  if (!ours) return {};
  std::string origin;
  JSCValue* v = jsc_context_evaluate(ours, "self.origin", -1);
  if (v && jsc_value_is_string(v) && !jsc_context_get_exception(ours)) {
    char* s = jsc_value_to_string(v);
    origin = s ? s : "";
    g_free(s);
  }
  jsc_context_clear_exception(ours);
  if (v) g_object_unref(v);
  g_object_unref(ours);
  return origin;
}

int memfd_with(const void* data, gsize size) {
  if (g_fail_shared_memory) {
    errno = EMFILE;
    return -1;
  }
  int fd = memfd_create("dorv-call", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  gsize put = 0;
  while (put < size) {
    ssize_t n = write(fd, p + put, size - put);
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      close(fd);
      errno = e;
      return -1;
    }
    put += static_cast<gsize>(n);
  }
  return fd;
}

void reject_now(JSCContext* ctx, JSCValue* reject, const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  JSCValue* r = jsc_value_function_call(reject, JSC_TYPE_VALUE, v, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(v);
}

void settle(Waiting* w, JSCValue* fn, JSCValue* value) {
  PageLoad* load = load_of(w->page);
  --load->calls;
  load->body_bytes -= w->body_bytes;
  JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(w->resolve);
  g_object_unref(w->reject);
  g_object_unref(w->ctx);
  g_object_unref(w->page);
  delete w;
}

void fail_with(Waiting* w, const char* text) {
  JSCValue* v = jsc_value_new_string(w->ctx, text);
  settle(w, w->reject, v);
  g_object_unref(v);
}

// Tells the program that an answer's shared memory is gone.
void consumed(WebKitWebPage* page, guint64 size) {
  if (size == 0) return;
  GVariant* params = g_variant_new(kConsumedType, size);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kConsumedName, params), nullptr, nullptr,
                                       nullptr);
}

// A new ArrayBuffer holding the answer's bytes, read straight from the
// shared memory into the buffer's own storage. (WebKit's web process may not
// wrap outside memory in an ArrayBuffer, so one copy is needed.)
JSCValue* bytes_value(JSCContext* ctx, GUnixFDList* fds, guint64 size) {
  int fd = fds && size > 0 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  std::string make = "new ArrayBuffer(" + std::to_string(size) + ")";
  JSCValue* buffer = jsc_context_evaluate(ctx, make.c_str(), -1);
  jsc_context_clear_exception(ctx);
  if (!buffer || !jsc_value_is_array_buffer(buffer)) {
    if (buffer) g_object_unref(buffer);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  if (size == 0) return buffer;
  gsize length = 0;
  auto* data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &length));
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
  if (kind == kJson) {
    value = jsc_value_new_from_json(w->ctx, text);
  } else if (kind == kBytes) {
    value = bytes_value(w->ctx, webkit_user_message_get_fd_list(reply), size);
    consumed(w->page, size);
  }
  if (kind == kError || !value) {
    fail_with(w, kind == kError ? text : "the answer could not be read");
  } else {
    settle(w, w->resolve, value);
  }
  if (value) g_object_unref(value);
  g_object_unref(reply);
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
  char* command = jsc_value_to_string(arg(0));
  char* headers = jsc_value_to_string(arg(1));
  char* json = raw ? nullptr : jsc_value_to_string(payload);
  const void* body = nullptr;
  gsize size = 0;
  if (jsc_value_is_array_buffer(payload)) {
    body = jsc_value_array_buffer_get_data(payload, &size);
  } else if (raw) {
    body = jsc_value_typed_array_get_data(payload, nullptr);
    size = jsc_value_typed_array_get_size(payload);
  }

  std::string origin = caller_origin(link, ctx);
  // A refused caller sends no body: the program answers it from the origin
  // alone.
  bool admitted = !origin.empty() && origin != "null";
  if (!admitted) size = 0;
  PageLoad* load = load_of(link->page);
  GUnixFDList* fds = nullptr;
  std::string refusal;
  if (load->calls >= kCallsInFlight || size > kBodyBytesInFlight - load->body_bytes) {
    refusal = "busy";
  } else if (raw && size > 0) {
    int fd = memfd_with(body, size);
    if (fd >= 0) fds = g_unix_fd_list_new_from_array(&fd, 1);
    else refusal = std::string("the request body could not be handed to the program: ") + g_strerror(errno);
  }
  if (!refusal.empty()) {
    reject_now(ctx, reject, refusal);
  } else {
    GVariant* params = g_variant_new(kCallType, command ? command : "", origin.c_str(), headers ? headers : "{}",
                                     json ? json : "", raw, static_cast<guint64>(size));
    WebKitUserMessage* m = webkit_user_message_new_with_fd_list(kCallName, params, fds);
    ++load->calls;
    load->body_bytes += size;
    auto* w = new Waiting{WEBKIT_WEB_PAGE(g_object_ref(link->page)), JSC_CONTEXT(g_object_ref(ctx)),
                          JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)), size};
    webkit_web_page_send_message_to_view(link->page, m, nullptr, on_answer, w);
  }
  if (fds) g_object_unref(fds);
  g_free(command);
  g_free(headers);
  g_free(json);
  return jsc_value_new_undefined(ctx);
}

// In the main frame's documents, in our own world: the last link the
// document followed by a click (the click comes before the navigation it
// starts). A link of a frame is clicked in the frame's own document, which
// this listener never sees.
constexpr const char* kClickWatch = R"js(addEventListener('click', (e) => {
  const a = e.target instanceof Element ? e.target.closest('a[href], area[href]') : null;
  const own = a && (a.target === '' || a.target === '_self' || a.target === '_top' || a.target === '_parent');
  globalThis.dorvLastLink = own ? { href: a.href, at: Date.now() } : null;
}, true);)js";

// True when the main frame's document clicked a link to url just now; it
// is forgotten once asked for.
bool main_followed_link(JSCContext* ours, const char* url) {
  JSCValue* fn = jsc_context_evaluate(ours, "(u) => { const l = globalThis.dorvLastLink; globalThis.dorvLastLink = null;"
                                            " return !!l && l.href === u && Date.now() - l.at < 2000; }", -1);
  bool yes = false;
  if (fn && jsc_value_is_function(fn)) {
    JSCValue* r = jsc_value_function_call(fn, G_TYPE_STRING, url, G_TYPE_NONE);
    yes = r && jsc_value_is_boolean(r) && jsc_value_to_boolean(r);
    if (r) g_object_unref(r);
  }
  jsc_context_clear_exception(ours);
  if (fn) g_object_unref(fn);
  return yes;
}

void free_link(gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  g_object_unref(link->frame);
  g_object_unref(link->page);
  delete link;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  guint64 generation = ++*generation_of(frame);
  if (webkit_frame_is_main_frame(frame)) {
    if (g_object_get_qdata(G_OBJECT(page), main_frame_key()) != frame)
      g_object_set_qdata_full(G_OBJECT(page), main_frame_key(), g_object_ref(frame), g_object_unref);
    if (JSCContext* ours = webkit_frame_get_js_context_for_script_world(frame, g_caller_world)) {
      JSCValue* r = jsc_context_evaluate(ours, kClickWatch, -1);
      if (r) g_object_unref(r);
      jsc_context_clear_exception(ours);
      g_object_unref(ours);
    }
  }
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* link = new FrameLink{WEBKIT_WEB_PAGE(g_object_ref(page)), WEBKIT_FRAME(g_object_ref(frame)), generation};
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

// The program asks, before it lets a refused navigation reach the system,
// whether it can only be the main frame's (navigation_frames.h): the main
// frame holds no frames, or its document just clicked a link to the address.
// Read in our own world, which page script cannot change.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* msg, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(msg), kWhoseName) != 0) return FALSE;
  const char* url = "";
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kWhoseType))) g_variant_get(params, "(&s)", &url);
  guint main_only = 0;
  auto* main = static_cast<WebKitFrame*>(g_object_get_qdata(G_OBJECT(page), main_frame_key()));
  JSCContext* ours =
      main && frame_attached(main) ? webkit_frame_get_js_context_for_script_world(main, g_caller_world) : nullptr;
  if (ours) {
    JSCValue* v = jsc_context_evaluate(ours, "window.length", -1);
    if (v && jsc_value_is_number(v) && !jsc_context_get_exception(ours)) main_only = jsc_value_to_int32(v) == 0;
    jsc_context_clear_exception(ours);
    if (v) g_object_unref(v);
    if (!main_only) main_only = main_followed_link(ours, url);
    g_object_unref(ours);
  }
  webkit_user_message_send_reply(msg, webkit_user_message_new(kWhoseName, g_variant_new(kWhoseAnswerType, main_only)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_caller_world = webkit_script_world_new_with_name("dorv-caller");
#ifdef DORV_TEST_BUILD
  g_fail_shared_memory = g_getenv("DORV_TEST_NO_SHARED_MEMORY") != nullptr;
#endif
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
