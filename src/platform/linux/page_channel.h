#pragma once
// How page calls reach the program. Two transports carry them: the web
// process extension's messages, with bodies in shared memory, and, where the
// extension is missing, POST requests to the custom scheme. Both decide who
// calls before they touch a body, and both answer every call exactly once.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/window.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitWebView WebKitWebView;

namespace dorv::platform {

// The most a call's body may carry: commands accept at most 32 MiB, so one
// byte more is all they need to see to refuse it.
inline constexpr std::size_t kBodyLimit = 0x2000000 + 1;

// An answer owed to the page. Whoever drops the last reference without
// answering still answers, so the page never waits forever.
class PendingAnswer {
 public:
  // finish runs once, on the main thread.
  explicit PendingAnswer(std::function<void(Answer)> finish) : finish_(std::move(finish)) {}
  ~PendingAnswer();
  void answer(Answer a);

 private:
  std::function<void(Answer)> finish_;
  std::atomic<bool> answered_{false};
};

// False (and the call refused with the text) unless the program admits the
// caller.
bool admitted(const IpcHooks& hooks, const Caller& caller, PendingAnswer& pending);

// Hands an admitted call to the program; a name it does not know is answered
// "Command X not found".
void hand_over(const IpcHooks& hooks, Call call, const std::shared_ptr<PendingAnswer>& pending);

// The transports' entry points; data is the GtkWindows.
void on_scheme_request(WebKitURISchemeRequest* req, void* data);
int on_user_message(WebKitWebView* view, WebKitUserMessage* msg, void* data);

}  // namespace dorv::platform
