/*
 * Decides a view's navigation when its rule refuses it with the frame unknown: the web process
 * extension is asked whose navigation it is, and the first of its answer or a two-second timer
 * decides it. An Asked record holds the view and the decision, and both callbacks share it.
 * `decided` makes the decision happen once. `refs` counts the two callbacks, and the last release
 * deletes the record.
 */
#include "platform/linux/navigation_frames.h"

#include <webkit2/webkit2.h>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_windows.h"
#include "platform/linux/webext/bridge_messages.h"

namespace dorv::platform {

namespace {

// How long a refused navigation waits for the extension's answer.
constexpr guint kAnswerMillis = 2000;

struct Asked {
  GtkWindows* windows;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPolicyDecision> decision;
  Url url;
  guint timer = 0;
  bool decided = false;
  // Each callback gives back one share. If the answer comes first it also releases the timer's
  // share, so refs goes 2 → 1 → 0 and the record is deleted there.
  int refs = 2;  // the answer and the timer
};

void release(Asked* a) {
  if (--a->refs > 0) return;
  delete a;
}

// Decides once, as the main frame's or a sub-frame's navigation.
void decide(Asked* a, NavigationFrame frame) {
  // Whichever of the answer and the timer comes second finds the decision made and only releases
  // its share.
  if (a->decided) return;
  a->decided = true;
  const WindowSpec* spec = a->windows->spec_of(a->view.get());
  // A view with no spec or no rule gets its navigation ignored.
  bool go_on = spec && spec->on_navigation ? spec->on_navigation(a->url, frame) : false;
  if (go_on)
    webkit_policy_decision_use(a->decision.get());
  else
    webkit_policy_decision_ignore(a->decision.get());
}

void on_frames_answer(GObject* src, GAsyncResult* res, gpointer data) {
  auto* a = static_cast<Asked*>(data);
  g_autoptr(WebKitUserMessage) reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
  // Zero, whether the answer is missing or says otherwise, counts the navigation as a sub-frame's.
  guint main_only = 0;  // no answer: it may be a sub-frame's
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kWhoseAnswerType)))
    g_variant_get(params, "(u)", &main_only);
  decide(a, main_only ? NavigationFrame::main : NavigationFrame::sub);
  // The timer is still pending: removing it means its callback never runs, so its share is
  // released here on its behalf.
  if (a->timer) {
    g_source_remove(a->timer);  // it will not run: its share goes too
    a->timer = 0;
    release(a);
  }
  release(a);
}

}  // namespace

void decide_navigation(GtkWindows* windows, WebKitWebView* view, WebKitPolicyDecision* decision, const Url& url) {
  const WindowSpec* spec = windows->spec_of(view);
  // When the rule allows it with the frame unknown, the navigation goes on at once and nothing is
  // asked.
  if (spec->on_navigation(url, NavigationFrame::unknown)) {
    webkit_policy_decision_use(decision);
    return;
  }
  auto* a = new Asked{windows, GObjectPtr<WebKitWebView>::ref(view), GObjectPtr<WebKitPolicyDecision>::ref(decision),
                      url};
  a->timer = g_timeout_add(
      kAnswerMillis,
      [](gpointer p) -> gboolean {
        auto* asked = static_cast<Asked*>(p);
        // Cleared first, so a later answer does not remove a source that has already run.
        asked->timer = 0;
        decide(asked, NavigationFrame::sub);
        release(asked);
        return G_SOURCE_REMOVE;
      },
      a);
  GVariant* params = g_variant_new(bridge::kWhoseType, url.text.c_str());
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(bridge::kWhoseName, params), nullptr,
                                       on_frames_answer, a);
}

}  // namespace dorv::platform
