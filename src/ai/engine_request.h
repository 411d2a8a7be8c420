#pragma once
// The program's own small HTTP/1.1 client for the local AI engine: one
// request per connection to 127.0.0.1, the key as a bearer token, the whole
// answer read until the engine closes the connection, all of it within the
// request's time-out.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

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

// Sends one request over the platform's loopback and gives the answer's
// body when its status is 200. The time-out bounds the whole request on the
// platform's clock: connecting, sending, and receiving the head and body, so
// a peer that drips its answer or never reads is given up on in time.
// Errors: the connection's ("connection timed out" or the system's text),
// the system's text of a failed send or receive (a time-out among them), and
// those of read_engine_answer. Any thread.
Result<Bytes> engine_request(platform::Platform& plat, std::uint16_t port, std::string_view key,
                             std::string_view method, std::string_view path, std::span<const std::uint8_t> body,
                             std::chrono::milliseconds timeout);

// The request's head, up to and including its empty line.
std::string engine_request_head(std::string_view key, std::string_view method, std::string_view path,
                                std::size_t body_length);

// Takes a whole answer apart: the status from the head, the body de-chunked
// when the head says "transfer-encoding: chunked". "no answer" without a
// blank line after the head, "no status", "bad chunk", and "engine " with
// the status for any status but 200.
Result<Bytes> read_engine_answer(std::string_view answer);

}  // namespace dorv::ai
