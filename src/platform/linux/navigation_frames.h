#pragma once
// Whose navigation a policy decision is. WebKitGTK's navigation decision
// names no frame, so a navigation the main window's rule would refuse (and
// hand to the system) is decided only once its frame is known:
//
// - The web process extension, which knows each frame, is asked, and
//   answers from its own script world in the main frame: when the main
//   frame holds no frames, or its document has just clicked a link to that
//   address, the navigation can only be the main frame's, and the rule
//   decides it as such at once.
// - Otherwise (or without an answer within a moment) it is let go on as a
//   sub-frame's, which the web view loads or refuses itself. Should it be the
//   main frame's after all, it surfaces through WebKit's main-frame-only
//   signals, the main resource's response and the view's load failure,
//   where the rule decides it as the main frame's (gtk_windows.cpp). Such a
//   navigation stops the page's own loads, as any navigation that got that
//   far does.
#include "platform/window.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace dorv::platform {

class GtkWindows;

// Decides a navigation action of a view with a navigation rule; the decision
// may be made later, on the main thread.
void decide_navigation(GtkWindows* windows, WebKitWebView* view, WebKitPolicyDecision* decision, const Url& url);

}  // namespace dorv::platform
