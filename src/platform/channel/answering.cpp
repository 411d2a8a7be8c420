#include "platform/channel/answering.h"

#include <algorithm>

namespace dorv::platform {

Answer within_budget(Answer a, const AnswerBytesBudget& budget) {
  if (a.kind == Answer::Kind::bytes && !a.bytes.empty() && !budget.fits(a.bytes.size())) return Answer::error("busy");
  return a;
}

}  // namespace dorv::platform
