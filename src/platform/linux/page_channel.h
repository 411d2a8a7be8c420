#pragma once
// How page calls reach the program in WebKitGTK. Two transports carry them:
// the web process extension's messages, with bodies in shared memory, and,
// where the extension is missing, POST requests to the custom scheme. Both
// decide who calls before they touch a body, and both answer every call
// exactly once (the channel's own rules are in platform/channel/).
#include <functional>
#include <memory>

#include "platform/channel/pending_answer.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitWebView WebKitWebView;

namespace dorv::platform {

// An answer owed to the page, finished on the GTK main thread.
std::shared_ptr<PendingAnswer> pending_on_main(std::function<void(Answer)> finish);

// The transports' entry points; data is the GtkWindows.
void on_scheme_request(WebKitURISchemeRequest* req, void* data);
int on_user_message(WebKitWebView* view, WebKitUserMessage* msg, void* data);

}  // namespace dorv::platform
