#pragma once
// The parts of a page call as the transports carry them in text: the request
// headers as a JSON object, and the named keys as JSON.
#include <cstddef>
#include <string_view>

#include "base/call.h"
#include "base/result.h"

namespace dorv::platform {

// The most a call's body may carry: commands accept at most 32 MiB, so one
// byte more is all they need to see to refuse it.
inline constexpr std::size_t kBodyLimit = 0x2000000 + 1;

// The most a call's named keys may take as JSON text; the commands' keys are
// short texts and numbers.
inline constexpr std::size_t kJsonPayloadLimit = std::size_t{1} << 20;

// The named keys of a call: empty text is no keys; text past
// kJsonPayloadLimit is "payload too large"; what does not parse is "invalid
// JSON payload".
Result<Json> payload_from_json(std::string_view text);

// Adds the string members of a JSON object to the headers; anything else
// adds nothing.
void add_headers_from_json(std::string_view text, Headers& headers);

}  // namespace dorv::platform
