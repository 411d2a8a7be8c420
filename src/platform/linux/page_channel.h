#pragma once
// How page calls reach the program in WebKitGTK: as messages of the web
// process extension, with bodies in shared memory. It decides who calls
// before it touches a body, and answers every call exactly once (the
// channel's own rules are in platform/channel/).
#include <functional>
#include <memory>

#include "platform/channel/pending_answer.h"

typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitWebView WebKitWebView;

namespace dorv::platform {

// An answer owed to the page, finished on the GTK main thread.
std::shared_ptr<PendingAnswer> pending_on_main(std::function<void(Answer)> finish);

// The transport's entry point; data is the GtkWindows.
int on_user_message(WebKitWebView* view, WebKitUserMessage* msg, void* data);

}  // namespace dorv::platform
