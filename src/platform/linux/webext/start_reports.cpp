#include "platform/linux/webext/start_reports.h"

#include <unistd.h>

#include <set>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/webext/bridge_messages.h"

namespace dorv::platform::bridge {

namespace {

// Per page: its main frame's documents, numbered, and which of them have had
// other documents beside them.
struct PageDocuments {
  guint64 last = 0;
  guint64 current = 0;
  std::set<guint64> with_others;
};

PageDocuments& documents_of(WebKitWebPage* page) {
  static GQuark key = g_quark_from_static_string("dorv-page-documents");
  auto* d = static_cast<PageDocuments*>(g_object_get_qdata(G_OBJECT(page), key));
  if (!d) {
    d = new PageDocuments;
    g_object_set_qdata_full(G_OBJECT(page), key, d, [](gpointer p) { delete static_cast<PageDocuments*>(p); });
  }
  return *d;
}

void send(WebKitWebPage* page, unsigned kind, guint64 doc, const char* url) {
  GVariant* params = g_variant_new(kStartType, kind, doc, url ? url : "");
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kStartName, params), nullptr, nullptr, nullptr);
}

void make_current(WebKitWebPage* page, guint64 doc) {
  PageDocuments& d = documents_of(page);
  d.current = doc;
  send(page, kStartDocument, doc, "");
  if (d.with_others.contains(doc)) send(page, kStartOthers, doc, "");
}

// One main document of a page, as its watchers and its window.open know it.
struct Document {
  GObjectPtr<WebKitWebPage> page;
  GObjectPtr<WebKitFrame> frame;
  guint64 doc;
  GObjectPtr<JSCValue> open;  // the window's own window.open
};

bool is_current(const Document& d) { return documents_of(d.page.get()).current == d.doc; }

void free_document(gpointer p) { delete static_cast<Document*>(p); }

// In our world: started(kind, url) for a link the document activated
// ("link"), a form it submits with a submit event ("form"), or the document
// shown again from the page cache ("shown"). A link inside an open shadow
// root counts; one in a closed shadow root is not seen, and its navigation
// is refused.
constexpr const char* kWatch = R"js((started) => {
  const action = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;
  addEventListener('click', (e) => {
    for (const n of e.composedPath()) {
      if (n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement) {
        if (n.hasAttribute('href')) started('link', n.href);
        return;
      }
    }
  }, true);
  addEventListener('submit', (e) => {
    const s = e.submitter;
    if (!(e.target instanceof HTMLFormElement)) return;
    const by = s && s.hasAttribute('formaction') ? s.formAction : '';
    started('form', by || action.call(e.target));
  }, true);
  addEventListener('pageshow', (e) => { if (e.persisted) started('shown', ''); }, true);
})js";

// In the page's world, before its scripts: form.submit(), which fires no
// submit event, reports the form's address first. The getters are the
// document's own, taken before any page script could change them.
constexpr const char* kSubmitWrap = R"js((started) => {
  const proto = HTMLFormElement.prototype;
  const submit = Function.prototype.call.bind(proto.submit);
  const action = Function.prototype.call.bind(Object.getOwnPropertyDescriptor(proto, 'action').get);
  Object.defineProperty(proto, 'submit', { configurable: true, enumerable: true, writable: true,
    value: function submit_() { started('form', action(this)); return submit(this); } });
})js";

void on_started(GPtrArray* args, gpointer data) {
  auto* d = static_cast<Document*>(data);
  if (args->len < 2) return;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* url = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_string(kind) || !jsc_value_is_string(url)) return;
  g_autofree char* k = jsc_value_to_string(kind);
  g_autofree char* u = jsc_value_to_string(url);
  if (g_strcmp0(k, "shown") == 0) return make_current(d->page.get(), d->doc);
  if (!is_current(*d)) return;
  if (g_strcmp0(k, "link") == 0) send(d->page.get(), kStartLink, d->doc, u);
  if (g_strcmp0(k, "form") == 0) send(d->page.get(), kStartForm, d->doc, u);
}

void on_form_started(GPtrArray* args, gpointer data) {
  auto* d = static_cast<Document*>(data);
  if (args->len < 2) return;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* url = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_string(kind) || !jsc_value_is_string(url) || !is_current(*d)) return;
  g_autofree char* u = jsc_value_to_string(url);
  send(d->page.get(), kStartForm, d->doc, u);
}

// The address as window.open resolves it, read in our world; empty when it
// is no address.
std::string resolved(WebKitFrame* frame, WebKitScriptWorld* world, const char* url) {
  g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ours) return {};
  std::string out;
  g_autoptr(JSCValue) fn = jsc_context_evaluate(
      ours, "(u) => { try { return new URL(u, document.baseURI).href; } catch (e) { return ''; } }", -1);
  if (fn && jsc_value_is_function(fn)) {
    g_autoptr(JSCValue) r = jsc_value_function_call(fn, G_TYPE_STRING, url, G_TYPE_NONE);
    if (r && jsc_value_is_string(r)) {
      g_autofree char* text = jsc_value_to_string(r);
      out = text ? text : "";
    }
  }
  jsc_context_clear_exception(ours);
  return out;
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
    if (!address.empty() && is_current(*d)) send(d->page.get(), kStartOpen, d->doc, address.c_str());
  }
  return jsc_value_function_call(d->open.get(), JSC_TYPE_VALUE, url ? url : undefined, JSC_TYPE_VALUE,
                                 arg(1) ? arg(1) : undefined, JSC_TYPE_VALUE, arg(2) ? arg(2) : undefined, G_TYPE_NONE);
}

void watch_document(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world, guint64 doc) {
  g_autoptr(JSCContext) ours = webkit_frame_get_js_context_for_script_world(frame, world);
  if (ours) {
    auto* d = new Document{GObjectPtr<WebKitWebPage>::ref(page), GObjectPtr<WebKitFrame>::ref(frame), doc, {}};
    g_autoptr(JSCValue)
        started = jsc_value_new_function_variadic(ours, nullptr, G_CALLBACK(on_started), d, free_document, G_TYPE_NONE);
    g_autoptr(JSCValue) watch = jsc_context_evaluate(ours, kWatch, -1);
    if (watch && jsc_value_is_function(watch)) {
      g_autoptr(JSCValue) r = jsc_value_function_call(watch, JSC_TYPE_VALUE, started, G_TYPE_NONE);
    }
    jsc_context_clear_exception(ours);
  }
  g_autoptr(JSCContext) page_ctx = webkit_frame_get_js_context(frame);
  {
    // Only forms may be reported from the page's world.
    auto* d = new Document{GObjectPtr<WebKitWebPage>::ref(page), GObjectPtr<WebKitFrame>::ref(frame), doc, {}};
    g_autoptr(JSCValue) started = jsc_value_new_function_variadic(page_ctx, nullptr, G_CALLBACK(on_form_started), d,
                                                                  free_document, G_TYPE_NONE);
    g_autoptr(JSCValue) wrap = jsc_context_evaluate(page_ctx, kSubmitWrap, -1);
    if (wrap && jsc_value_is_function(wrap)) {
      g_autoptr(JSCValue) r = jsc_value_function_call(wrap, JSC_TYPE_VALUE, started, G_TYPE_NONE);
    }
    jsc_context_clear_exception(page_ctx);
  }
  g_autoptr(JSCValue) global = jsc_context_get_global_object(page_ctx);
  auto open = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(global, "open"));
  if (!open || !jsc_value_is_function(open.get())) return;
  auto* d = new Document{GObjectPtr<WebKitWebPage>::ref(page), GObjectPtr<WebKitFrame>::ref(frame), doc,
                         std::move(open)};
  g_autoptr(JSCValue) wrapped = jsc_value_new_function_variadic(page_ctx, "open", G_CALLBACK(on_open), d, free_document,
                                                                JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(
      global, "open",
      static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                         JSC_VALUE_PROPERTY_WRITABLE),
      wrapped);
}

}  // namespace

void report_window_object(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  g_world = world;
  PageDocuments& d = documents_of(page);
  if (!webkit_frame_is_main_frame(frame)) {
    if (d.with_others.insert(d.current).second) send(page, kStartOthers, d.current, "");
    return;
  }
  // Numbered apart from other web processes' documents: a page that moves
  // to a new process reports there too.
  guint64 doc = (static_cast<guint64>(getpid()) << 32) | ++d.last;
  make_current(page, doc);
  watch_document(page, frame, world, doc);
}

}  // namespace dorv::platform::bridge
