/*
 * A page call is first checked by the program's admit hook. A refusal, or a missing hook, is
 * answered as an ACL error. An admitted call is delivered with its responder tied to the shared
 * pending answer.
 */
#include "platform/channel/routing.h"

namespace dorv::platform {

bool admitted(const IpcHooks& hooks, const Caller& caller, PendingAnswer& pending) {
  if (!hooks.admit) {
    pending.answer(Answer::error("Command " + caller.command + " not allowed by ACL"));
    return false;
  }
  if (auto refused = hooks.admit(caller)) {
    pending.answer(Answer::error(*refused));
    return false;
  }
  return true;
}

void hand_over(const IpcHooks& hooks, Call call, const std::shared_ptr<PendingAnswer>& pending) {
  // The name is copied here because call is moved into deliver.
  std::string name = call.command;
  call.respond = Responder([pending](Answer a) { pending->answer(std::move(a)); });
  bool known = hooks.deliver && hooks.deliver(std::move(call));
  if (!known) pending->answer(Answer::error("Command " + name + " not found"));
}

}  // namespace dorv::platform
