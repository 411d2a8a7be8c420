/*
 * Turns an Answer into the status, content type and body of a scheme reply. It also lets the
 * message transport answer "busy" instead of sending raw bytes that would overrun a page's
 * AnswerBytesBudget.
 */
#include "platform/channel/answering.h"

#include <algorithm>

namespace dorv::platform {

SchemeReply scheme_reply(Answer a, const std::string& origin) {
  SchemeReply r;
  switch (a.kind) {
    case Answer::Kind::bytes:
      r.content_type = "application/octet-stream";
      r.body = Bytes(a.bytes.begin(), a.bytes.end());
      break;
    case Answer::Kind::json:
      r.content_type = "application/json";
      r.body = std::move(a.text);
      break;
    case Answer::Kind::error:
      r.status = 400;
      r.content_type = "text/plain; charset=utf-8";
      r.body = std::move(a.text);
      break;
  }
  // The reason follows the status: 200 reads "OK", and any other status reads "Bad Request".
  r.reason = r.status == 200 ? "OK" : "Bad Request";
  // An empty origin, or the literal "null" that opaque origins send, gets no allow-origin.
  if (!origin.empty() && origin != "null") r.allow_origin = origin;
  return r;
}

Answer within_budget(Answer a, const AnswerBytesBudget& budget) {
  // Empty bytes pass whatever the budget holds; JSON and error answers are never held back.
  if (a.kind == Answer::Kind::bytes && !a.bytes.empty() && !budget.fits(a.bytes.size())) return Answer::error("busy");
  return a;
}

}  // namespace dorv::platform
