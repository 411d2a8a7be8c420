#pragma once
// Whose navigation or window request a view is deciding. WebKitGTK's
// decisions name no frame; the web process extension reports what the main
// frame's documents start ("dorv-start", bridge_messages.h), on the same
// connection and so in the same order as the requests themselves, and each
// view keeps those reports in a StartLedger (platform/channel/start_ledger.h).
#include <functional>

#include "platform/channel/start_ledger.h"
#include "platform/window.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace dorv::platform {

// Takes a "dorv-start" report for the view's ledger; false for any other
// message. For the view's user-message-received signal; data is the
// GtkWindows, whose page channel hooks tell the platform's own origins.
int on_start_report(WebKitWebView* view, WebKitUserMessage* msg, void* data);

// For the view's load-changed signal: where the main frame's loads stand.
void on_main_load_changed(WebKitWebView* view, int event, void* data);

// The view's web process ended: no document of it is known any more.
void forget_documents(WebKitWebView* view);

// A sub-frame's document is loading in the view: another document beside
// the main frame's.
void note_sub_frame_document(WebKitWebView* view);

// Whose navigation the view decides, a server's redirect included;
// popups_open: the view's window has popups open, which could have started
// it too.
Verdict navigation_verdict(WebKitWebView* view, WebKitNavigationAction* action, bool popups_open);

// The view let the navigation go on (not for a redirect).
void navigation_allowed(WebKitWebView* view, const Verdict& verdict);

// Runs hand_over when the verdict makes the request the main document's
// own: at once, or once the web process has answered a question sent after
// the request, which it does after all it reported before (a frame added by
// the request's own task among it), and only when the ground still holds.
void when_own(WebKitWebView* view, const Verdict& verdict, std::function<void()> hand_over);

// Who asked for the new window the view decides.
Starter new_window_starter(WebKitWebView* view, WebKitNavigationAction* action);

}  // namespace dorv::platform
