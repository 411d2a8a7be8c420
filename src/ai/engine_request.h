#pragma once
// The program's own small HTTP/1.1 client for the local AI engine: one
// request per connection to 127.0.0.1, sent only once the other end of that
// connection is known to be the engine's own socket, the key as a bearer
// token, the whole answer read until the engine closes the connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ai/ai_state.h"
#include "ai/open_requests.h"
#include "base/call.h"
#include "base/result.h"
#include "platform/platform.h"

namespace dorv::ai {

// The longest wait for the connection, whatever the request's time-out.
inline constexpr std::chrono::seconds kEngineConnectTimeout{2};

// The most an answer may hold. The engine's answers are JSON texts of a few
// kilobytes (a streamed answer of a whole context some megabytes); a broken
// or hostile engine that sends without end is cut off here instead of
// filling the memory.
inline constexpr std::size_t kMaxEngineAnswer = std::size_t{64} << 20;
inline constexpr const char* kAnswerTooLargeText = "answer too large";

// The other end of the connection is not the engine's: whoever holds the
// port now got nothing. The error's code is ErrorCode::wrong_peer.
inline constexpr const char* kEnginePortTakenText = "another program listens on the local AI's port";
// The program's exit ended the request.
inline constexpr const char* kRequestShutText = "the program is closing";

// How long a request may wait.
struct RequestWaits {
  // Each single wait: for the engine to take the connection, for room to
  // send, for the next bytes of the answer. An answer that keeps coming
  // may take longer than this in all.
  std::chrono::milliseconds each;
  // When set, no wait goes past this point on the platform's clock (an
  // engine start's give-up), so a request with no body to send, as a
  // health request, ends by then.
  std::optional<std::chrono::steady_clock::time_point> until = std::nullopt;
};

// Sends one request over the platform's loopback to the engine and gives
// the answer's body when its status is 200. Nothing is sent until the
// engine's process is known to hold the other end of the connection. The
// connection is among `open` while in use, so the exit can end it.
// Errors: the connection's ("connection timed out" or the system's text),
// kEnginePortTakenText, the system's text of a failed send or receive or
// of a wait that passed, kRequestShutText, and those of read_engine_answer.
// Any thread.
Result<Bytes> engine_request(platform::Platform& plat, OpenRequests& open, const EngineAddress& engine,
                             std::string_view method, std::string_view path, std::span<const std::uint8_t> body,
                             RequestWaits waits);

// The request's head, up to and including its empty line.
std::string engine_request_head(std::string_view key, std::string_view method, std::string_view path,
                                std::size_t body_length);

// Takes a whole answer apart: the status from the head, the body de-chunked
// when the head says "transfer-encoding: chunked". "no answer" without a
// blank line after the head, "no status", "bad chunk", and "engine " with
// the status for any status but 200.
Result<Bytes> read_engine_answer(std::string_view answer);

}  // namespace dorv::ai
