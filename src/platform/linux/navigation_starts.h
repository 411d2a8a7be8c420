#pragma once
// Whose navigation or window request a view is deciding. WebKitGTK's
// decisions name no frame; the web process extension reports what the main
// frame's documents start ("dorv-start", bridge_messages.h), on the same
// connection and so in the same order as the requests themselves, and each
// view keeps those reports in a StartLedger (platform/channel/start_ledger.h).
#include "platform/window.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace dorv::platform {

// Takes a "dorv-start" report for the view's ledger; false for any other
// message. For the view's user-message-received signal.
int on_start_report(WebKitWebView* view, WebKitUserMessage* msg, void* data);

// The view's web process ended: no document of it is known any more.
void forget_documents(WebKitWebView* view);

// A sub-frame's document is loading in the view: another document beside
// the main frame's.
void note_sub_frame_document(WebKitWebView* view);

// Who started the navigation the view decides; popups_open: the view's
// window has popups open, which could have started it too.
Starter navigation_starter(WebKitWebView* view, WebKitNavigationAction* action, bool popups_open);

// Who asked for the new window the view decides.
Starter new_window_starter(WebKitWebView* view, WebKitNavigationAction* action);

}  // namespace dorv::platform
