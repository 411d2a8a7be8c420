#pragma once
// The way of a call from a transport into the program, the same for every
// transport: who may call is decided first, before any body is read; an
// admitted call is handed over with a responder that answers the page.
#include <memory>

#include "platform/channel/pending_answer.h"
#include "platform/window.h"

namespace dorv::platform {

// False (and the call refused with the text) unless the program admits the
// caller. Without an admission rule nobody is admitted.
bool admitted(const IpcHooks& hooks, const Caller& caller, PendingAnswer& pending);

// Hands an admitted call to the program; a name it does not know is answered
// "Command X not found".
void hand_over(const IpcHooks& hooks, Call call, const std::shared_ptr<PendingAnswer>& pending);

}  // namespace dorv::platform
