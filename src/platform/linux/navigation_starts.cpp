#include "platform/linux/navigation_starts.h"

#include <webkit2/webkit2.h>

#include "platform/channel/start_ledger.h"
#include "platform/linux/webext/bridge_messages.h"

namespace dorv::platform {

namespace {

StartLedger& ledger_of(WebKitWebView* view) {
  static GQuark key = g_quark_from_static_string("dorv-start-ledger");
  auto* l = static_cast<StartLedger*>(g_object_get_qdata(G_OBJECT(view), key));
  if (!l) {
    l = new StartLedger;
    g_object_set_qdata_full(G_OBJECT(view), key, l, [](gpointer p) { delete static_cast<StartLedger*>(p); });
  }
  return *l;
}

NavigationKind kind_of(WebKitNavigationAction* a) {
  if (webkit_navigation_action_is_redirect(a)) return NavigationKind::other;
  switch (webkit_navigation_action_get_navigation_type(a)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationKind::form;
    case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationKind::script;
    default: return NavigationKind::other;
  }
}

const char* address_of(WebKitNavigationAction* a) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  return uri ? uri : "";
}

}  // namespace

int on_start_report(WebKitWebView* view, WebKitUserMessage* msg, void*) {
  if (g_strcmp0(webkit_user_message_get_name(msg), bridge::kStartName) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kStartType))) return TRUE;
  guint kind = 0;
  guint64 doc = 0;
  const char* url = "";
  g_variant_get(params, "(ut&s)", &kind, &doc, &url);
  StartLedger& ledger = ledger_of(view);
  auto now = StartLedger::Clock::now();
  switch (kind) {
    case bridge::kStartDocument: ledger.document(doc); break;
    case bridge::kStartOthers: ledger.others(doc); break;
    case bridge::kStartLink: ledger.note(doc, Intent::link, url, now); break;
    case bridge::kStartForm: ledger.note(doc, Intent::form, url, now); break;
    case bridge::kStartOpen: ledger.note(doc, Intent::open, url, now); break;
    default: break;
  }
  return TRUE;
}

void forget_documents(WebKitWebView* view) { ledger_of(view) = StartLedger(); }

void note_sub_frame_document(WebKitWebView* view) { ledger_of(view).others(); }

Starter navigation_starter(WebKitWebView* view, WebKitNavigationAction* action, bool popups_open) {
  bool own = ledger_of(view).navigation(address_of(action), kind_of(action), popups_open, StartLedger::Clock::now());
  return own ? Starter::main_document : Starter::other;
}

Starter new_window_starter(WebKitWebView* view, WebKitNavigationAction* action) {
  bool own = ledger_of(view).new_window(address_of(action), StartLedger::Clock::now());
  return own ? Starter::main_document : Starter::other;
}

}  // namespace dorv::platform
