/*
 * Reads the text forms of a call's keys and headers, and checks the payload's size before parsing
 * it.
 */
#include "platform/channel/call_parts.h"

namespace dorv::platform {

Result<Json> payload_from_json(std::string_view text) {
  if (text.empty()) return Json::object();
  if (text.size() > kJsonPayloadLimit) return fail("payload too large");
  // Parsing without exceptions gives a discarded value for bad text, which is_discarded then
  // catches.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return fail("invalid JSON payload");
  return j;
}

void add_headers_from_json(std::string_view text, Headers& headers) {
  Json h = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Anything that is not an object, including text that fails to parse, adds nothing; members that
  // are not strings are skipped.
  if (!h.is_object()) return;
  for (auto it = h.begin(); it != h.end(); ++it)
    if (it.value().is_string()) headers.add(it.key(), it.value().get<std::string>());
}

}  // namespace dorv::platform
