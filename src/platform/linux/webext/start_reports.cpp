#include "platform/linux/webext/start_reports.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/object_data.h"
#include "platform/linux/webext/bridge_messages.h"
#include "platform/linux/webext/start_watch.h"

namespace dorv::platform::bridge {

namespace {

// Per page: its main frame's documents, numbered, their origins, and which
// of them have had other documents beside them (of the last kKept, enough
// for those the page cache holds).
constexpr std::size_t kKept = 64;

struct PageDocuments {
  guint64 last = 0;
  guint64 current = 0;
  std::map<guint64, std::string> origins;
  std::set<guint64> with_others;
};

PageDocuments& documents_of(WebKitWebPage* page) {
  static const ObjectData<PageDocuments> documents("dorv-page-documents");
  return documents.of(page);
}

void send(WebKitWebPage* page, unsigned kind, guint64 doc, const char* text, bool trusted = false) {
  GVariant* params = g_variant_new(kStartType, kind, doc, text ? text : "", trusted);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kStartName, params), nullptr, nullptr, nullptr);
}

void make_current(WebKitWebPage* page, guint64 doc) {
  PageDocuments& d = documents_of(page);
  d.current = doc;
  send(page, kStartDocument, doc, d.origins[doc].c_str());
  if (d.with_others.contains(doc)) send(page, kStartOthers, doc, "");
}

template <class C>
void keep_last(C& c) {
  while (c.size() > kKept) c.erase(c.begin());  // the oldest document of this process
}

void others_beside(WebKitWebPage* page, guint64 doc) {
  PageDocuments& d = documents_of(page);
  d.with_others.insert(doc);
  keep_last(d.with_others);
  send(page, kStartOthers, doc, "");
}

// One main document of a page, as its watchers and its window.open know it.
struct Document {
  GObjectPtr<WebKitWebPage> page;
  GObjectPtr<WebKitFrame> frame;
  guint64 doc;
  GObjectPtr<JSCValue> open;      // the window's own window.open
  GObjectPtr<JSCValue> handling;  // in our world: the user's event is being dispatched
};

bool is_current(const Document& d) { return documents_of(d.page.get()).current == d.doc; }

void free_document(gpointer p) { delete static_cast<Document*>(p); }

// The argument i as text, or nothing when it is no string.
std::optional<std::string> text_arg(GPtrArray* args, guint i) {
  if (i >= args->len) return std::nullopt;
  auto* v = static_cast<JSCValue*>(g_ptr_array_index(args, i));
  if (!jsc_value_is_string(v)) return std::nullopt;
  g_autofree char* t = jsc_value_to_string(v);
  return std::string(t ? t : "");
}

// started(kind, text, trusted) of the main document's watch (start_watch.h).
void on_started(GPtrArray* args, gpointer data) {
  auto* d = static_cast<Document*>(data);
  auto kind = text_arg(args, 0), url = text_arg(args, 1);
  if (!kind || !url) return;
  bool trusted = args->len > 2 && jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 2)));
  WebKitWebPage* page = d->page.get();
  if (*kind == "shown") return make_current(page, d->doc);
  if (!is_current(*d)) return;
  if (*kind == "activation") send(page, kStartActivation, d->doc, "", true);
  if (*kind == "link") send(page, kStartLink, d->doc, url->c_str(), trusted);
  if (*kind == "form") send(page, kStartForm, d->doc, url->c_str(), trusted);
  if (*kind == "frame") others_beside(page, d->doc);
}

// started(kind, text) of the page world's wrappers: page script can call it
// too, so it reports nothing that counts as the user's.
void on_page_started(GPtrArray* args, gpointer data) {
  auto* d = static_cast<Document*>(data);
  auto kind = text_arg(args, 0), url = text_arg(args, 1);
  if (!kind || !url || !is_current(*d)) return;
  if (*kind == "form") send(d->page.get(), kStartForm, d->doc, url->c_str());
  if (*kind == "shadow") others_beside(d->page.get(), d->doc);
}

void on_elsewhere(GPtrArray*, gpointer page) {
  auto* p = static_cast<WebKitWebPage*>(page);
  send(p, kStartElsewhere, documents_of(p).current, "");
}

// The value of a script run in our world of the frame; empty when it is no
// string.
std::string evaluated(WebKitFrame* frame, WebKitScriptWorld* world, const char* script, const char* arg) {
  g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ours) return {};
  std::string out;
  g_autoptr(JSCValue) fn = jsc_context_evaluate(ours, script, -1);
  if (fn && jsc_value_is_function(fn)) {
    g_autoptr(JSCValue) r = jsc_value_function_call(fn, G_TYPE_STRING, arg, G_TYPE_NONE);
    if (r && jsc_value_is_string(r) && !jsc_context_get_exception(ours)) {
      g_autofree char* text = jsc_value_to_string(r);
      out = text ? text : "";
    }
  }
  jsc_context_clear_exception(ours);
  return out;
}

// The address as window.open resolves it; empty when it is no address.
std::string resolved(WebKitFrame* frame, WebKitScriptWorld* world, const char* url) {
  return evaluated(frame, world,
                   "(u) => { try { return new URL(u, document.baseURI).href; } catch (e) { return ''; } }", url);
}

WebKitScriptWorld* g_world = nullptr;  // ours, for the wrapped window.open

// window.open(url, target, features) of a main document: reports the
// address, then opens as the window's own function does, with the address
// read once.
JSCValue* on_open(GPtrArray* args, gpointer data) {
  auto* d = static_cast<Document*>(data);
  auto arg = [&](guint i) -> JSCValue* {
    return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr;
  };
  JSCContext* ctx = jsc_value_get_context(d->open.get());
  g_autoptr(JSCValue) undefined = jsc_value_new_undefined(ctx);
  g_autoptr(JSCValue) url = nullptr;
  if (arg(0) && !jsc_value_is_undefined(arg(0)) && !jsc_value_is_null(arg(0))) {
    g_autofree char* text = jsc_value_to_string(arg(0));
    if (jsc_context_get_exception(ctx)) return jsc_value_new_undefined(ctx);
    url = jsc_value_new_string(ctx, text ? text : "");
    std::string address = text && *text ? resolved(d->frame.get(), g_world, text) : std::string();
    if (!address.empty() && is_current(*d)) {
      bool users = false;
      if (d->handling) {
        g_autoptr(JSCValue) h = jsc_value_function_call(d->handling.get(), G_TYPE_NONE);
        users = h && jsc_value_to_boolean(h);
        jsc_context_clear_exception(jsc_value_get_context(d->handling.get()));
      }
      send(d->page.get(), kStartOpen, d->doc, address.c_str(), users);
    }
  }
  return jsc_value_function_call(d->open.get(), JSC_TYPE_VALUE, url ? url : undefined, JSC_TYPE_VALUE,
                                 arg(1) ? arg(1) : undefined, JSC_TYPE_VALUE, arg(2) ? arg(2) : undefined, G_TYPE_NONE);
}

// Runs a watch script of start_watch.h in ctx with the native function fn
// (which owns data); returns what the script returned.
GObjectPtr<JSCValue> run_watch(JSCContext* ctx, const char* script, GCallback fn, gpointer data,
                               GDestroyNotify free_data) {
  g_autoptr(JSCValue) native = jsc_value_new_function_variadic(ctx, nullptr, fn, data, free_data, G_TYPE_NONE);
  g_autoptr(JSCValue) watch = jsc_context_evaluate(ctx, script, -1);
  GObjectPtr<JSCValue> out;
  if (watch && jsc_value_is_function(watch))
    out = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(watch, JSC_TYPE_VALUE, native, G_TYPE_NONE));
  jsc_context_clear_exception(ctx);
  return out;
}

void watch_document(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world, guint64 doc) {
  auto document = [&] {
    return new Document{GObjectPtr<WebKitWebPage>::ref(page), GObjectPtr<WebKitFrame>::ref(frame), doc, {}, {}};
  };
  GObjectPtr<JSCValue> handling;
  if (g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, world)) {
    handling = run_watch(ours, kMainWatch, G_CALLBACK(on_started), document(), free_document);
    if (handling && !jsc_value_is_function(handling.get())) handling = {};
  }
  g_autoptr(JSCContext) page_ctx = webkit_frame_get_js_context(frame);
  run_watch(page_ctx, kPageWrap, G_CALLBACK(on_page_started), document(), free_document);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(page_ctx);
  auto open = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(global, "open"));
  if (!open || !jsc_value_is_function(open.get())) return;
  Document* d = document();
  d->open = std::move(open);
  d->handling = std::move(handling);
  g_autoptr(JSCValue) wrapped = jsc_value_new_function_variadic(page_ctx, "open", G_CALLBACK(on_open), d, free_document,
                                                                JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(
      global, "open",
      static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                         JSC_VALUE_PROPERTY_WRITABLE),
      wrapped);
}

void watch_frame(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, world);
  if (ours) run_watch(ours, kFrameWatch, G_CALLBACK(on_elsewhere), g_object_ref(page), g_object_unref);
}

}  // namespace

void report_window_object(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  g_world = world;
  PageDocuments& d = documents_of(page);
  if (!webkit_frame_is_main_frame(frame)) {
    others_beside(page, d.current);
    watch_frame(page, frame, world);
    return;
  }
  // Numbered apart from other web processes' documents: a page that moves
  // to a new process reports there too.
  guint64 doc = (static_cast<guint64>(getpid()) << 32) | ++d.last;
  d.origins[doc] = evaluated(frame, world, "() => self.origin", "");
  keep_last(d.origins);
  make_current(page, doc);
  watch_document(page, frame, world, doc);
}

}  // namespace dorv::platform::bridge
