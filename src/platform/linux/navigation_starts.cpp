/*
 * Keeps one StartLedger per web view, fed by the extension's start reports and the view's
 * main-frame load events. The ledger is asked whose navigation, redirect or new-window request the
 * view is deciding. A verdict that needs confirming waits for a frame count, read by script in an
 * isolated world. The ledger re-checks the verdict against that count before hand_over runs.
 * forget_documents swaps in a fresh ledger once the web process has ended.
 */
#include "platform/linux/navigation_starts.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_windows.h"
#include "platform/linux/object_data.h"
#include "platform/linux/webext/bridge_messages.h"

namespace dorv::platform {

namespace {

// An isolated world of the program's own, where page script cannot change
// what the question reads.
constexpr const char* kQuestionWorld = "dorv-question";

// The ledger is made on first use and deleted with the view. The static key object is built once.
StartLedger& ledger_of(WebKitWebView* view) {
  static const ObjectData<StartLedger> ledgers("dorv-start-ledger");
  return ledgers.of(view);
}

// Any navigation type not listed falls to NavigationKind::other.
NavigationKind kind_of(WebKitNavigationAction* a) {
  switch (webkit_navigation_action_get_navigation_type(a)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationKind::form;
    case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationKind::script;
    default: return NavigationKind::other;
  }
}

// A request without a URI yields an empty address, so a Request never holds null.
const char* address_of(WebKitNavigationAction* a) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  return uri ? uri : "";
}

Request request_of(WebKitNavigationAction* a) {
  return {address_of(a), kind_of(a), webkit_navigation_action_is_user_gesture(a) != FALSE};
}

struct Question {
  GObjectPtr<WebKitWebView> view;
  Verdict verdict;
  std::function<void()> hand_over;
};

void on_answer(GObject* src, GAsyncResult* res, gpointer data) {
  // The Question is deleted on every return, and its reference to the view goes with it.
  std::unique_ptr<Question> q(static_cast<Question*>(data));
  g_autoptr(GError) err = nullptr;
  g_autoptr(JSCValue) frames = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (!frames || !jsc_value_is_number(frames)) return;  // the page went away: nothing is handed over
  int n = jsc_value_to_int32(frames);
  // A negative count is taken as one frame. confirm judges the verdict by the ledger as it stands
  // when the answer arrives, so hand_over runs only when the ground still holds.
  if (ledger_of(q->view.get()).confirm(q->verdict, n < 0 ? 1 : static_cast<unsigned>(n), StartLedger::Clock::now()))
    q->hand_over();
}

}  // namespace

// Returns FALSE for any other message, leaving it to other handlers. A start report with the wrong
// parameter type is swallowed as TRUE without touching the ledger.
int on_start_report(WebKitWebView* view, WebKitUserMessage* msg, void* data) {
  if (g_strcmp0(webkit_user_message_get_name(msg), bridge::kStartName) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kStartType))) return TRUE;
  guint kind = 0;
  guint64 doc = 0;
  const char* text = "";
  gboolean trusted = FALSE;
  // text borrows from params through "&s", so it is valid only while msg lives.
  g_variant_get(params, "(ut&sb)", &kind, &doc, &text, &trusted);
  StartLedger& ledger = ledger_of(view);
  auto now = StartLedger::Clock::now();
  switch (kind) {
    case bridge::kStartDocument: {
      auto* self = static_cast<GtkWindows*>(data);
      const auto& own = self->ipc().own_origin;
      // The document counts as the program's own only when the own_origin hook is set and accepts
      // its origin for this view's label.
      ledger.document(doc, own && own(text, self->label_of(view)));
      break;
    }
    case bridge::kStartOthers: ledger.others(doc, now); break;
    case bridge::kStartLink: ledger.note(doc, Intent::link, text, trusted, now); break;
    case bridge::kStartForm: ledger.note(doc, Intent::form, text, trusted, now); break;
    case bridge::kStartOpen: ledger.note(doc, Intent::open, text, trusted, now); break;
    case bridge::kStartActivation: ledger.activation(doc, now); break;
    case bridge::kStartElsewhere: ledger.elsewhere(now); break;
    default: break;
  }
  return TRUE;
}

void on_main_load_changed(WebKitWebView* view, int event, void*) {
  if (event == WEBKIT_LOAD_STARTED) ledger_of(view).main_load_started();
  // Either commit or finish ends the main frame's provisional load.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) ledger_of(view).main_load_ended();
}

void forget_documents(WebKitWebView* view) { ledger_of(view) = StartLedger(); }

// No document id: a sub-frame's document is known only as one more document.
void note_sub_frame_document(WebKitWebView* view) { ledger_of(view).others(std::nullopt, StartLedger::Clock::now()); }

Verdict navigation_verdict(WebKitWebView* view, WebKitNavigationAction* action, bool popups_open) {
  StartLedger& ledger = ledger_of(view);
  auto now = StartLedger::Clock::now();
  // The view's address follows the main frame's provisional load, and only
  // that frame's, to where a server sent it.
  if (webkit_navigation_action_is_redirect(action)) {
    const char* main = webkit_web_view_get_uri(view);
    // The redirect target is weighed against the view's current address.
    return ledger.redirect(address_of(action), main ? main : "", now);
  }
  return ledger.navigation(request_of(action), popups_open, now);
}

void navigation_allowed(WebKitWebView* view, const Verdict& verdict) { ledger_of(view).allowed(verdict, false); }

void when_own(WebKitWebView* view, const Verdict& verdict, std::function<void()> hand_over) {
  // Verdicts other than yes and once_confirmed never hand over.
  if (verdict.own == Verdict::Own::yes) return hand_over();
  if (verdict.own != Verdict::Own::once_confirmed) return;
  // The main document's frames, counted in a world page script cannot
  // reach; the answer comes after everything the web process sent before.
  auto* q = new Question{GObjectPtr<WebKitWebView>::ref(view), verdict, std::move(hand_over)};
  // "window.length" counts the main document's child frames; the count comes back after every
  // report the web process sent before it.
  webkit_web_view_evaluate_javascript(view, "window.length", -1, kQuestionWorld, nullptr, nullptr, on_answer, q);
}

Starter new_window_starter(WebKitWebView* view, WebKitNavigationAction* action) {
  // The ledger records the request and tells whether the main document started it.
  bool own = ledger_of(view).new_window(request_of(action), StartLedger::Clock::now());
  return own ? Starter::main_document : Starter::other;
}

}  // namespace dorv::platform
