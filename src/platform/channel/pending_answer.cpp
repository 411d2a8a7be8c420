/*
 * The first answer is kept through an atomic flag and posted via to_main; destruction without an
 * answer sends an error.
 */
#include "platform/channel/pending_answer.h"

namespace dorv::platform {

PendingAnswer::~PendingAnswer() {
  if (!answered_) answer(Answer::error("the call was dropped"));
}

void PendingAnswer::answer(Answer a) {
  if (answered_.exchange(true)) return;
  to_main_([finish = std::move(finish_), a = std::move(a)]() mutable { finish(std::move(a)); });
}

}  // namespace dorv::platform
