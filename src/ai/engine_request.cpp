#include "ai/engine_request.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace dorv::ai {

namespace {

// Decimal 0 to 65535, with an optional leading "+".
std::optional<unsigned> status_number(std::string_view w) {
  if (w.starts_with('+')) w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// Hexadecimal of at most 64 bits, with an optional leading "+".
std::optional<std::uint64_t> chunk_size(std::string_view w) {
  if (w.starts_with('+')) w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : w) {
    int d = hex_digit(c);
    if (d < 0 || v > (UINT64_MAX >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

Result<Bytes> dechunk(std::string_view in) {
  Bytes out;
  std::size_t at = 0;
  while (in.size() - at >= 2) {
    std::size_t eol = in.find("\r\n", at);
    if (eol == std::string_view::npos) break;
    std::string line = lossy_utf8(in.substr(at, eol - at));
    if (auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);
    auto size = chunk_size(trim_white_space(line));
    if (!size) return fail("bad chunk");
    if (*size == 0) break;
    std::size_t data = eol + 2;
    std::size_t left = in.size() - data;
    if (*size > left) break;  // a chunk cut short is dropped
    auto n = static_cast<std::size_t>(*size);
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(data),
               in.begin() + static_cast<std::ptrdiff_t>(data + n));
    if (left - n < 2) break;
    at = data + n + 2;  // the two bytes after the data close the chunk, whatever they hold
  }
  return out;
}

// The pauses between two looks at who holds the connection's other end
// while the engine has not taken it yet: short at first, since an engine
// takes a connection within microseconds and every chat pays the wait.
constexpr std::chrono::microseconds kFirstLookPause{50};
constexpr std::chrono::microseconds kLongestLookPause{16'000};

// Waits, at most the wait, until the listener has taken the connection;
// then its other end must be a socket of the engine's own process.
Result<void> await_engine(platform::Platform& plat, const platform::Child& child, net::Connection& c,
                          const OpenRequests::Entry& entry, std::chrono::milliseconds wait) {
  TRY(ends, c.ends());
  auto& clock = plat.clock();
  const auto deadline = clock.now() + wait;
  std::chrono::microseconds pause = kFirstLookPause;
  for (;;) {
    if (entry.shut()) return fail(kRequestShutText);
    TRY(peer, plat.processes().connection_peer(child, *ends));
    if (*peer == platform::ConnectionPeer::child) return {};
    if (*peer == platform::ConnectionPeer::other) return fail(ErrorCode::wrong_peer, kEnginePortTakenText);
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock.now());
    if (left.count() <= 0) return fail(net::wait_passed());
    clock.sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, kLongestLookPause);
  }
}

}  // namespace

std::string engine_request_head(std::string_view key, std::string_view method, std::string_view path,
                                std::size_t body_length) {
  std::string head;
  head.reserve(160 + key.size() + path.size());
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: 127.0.0.1\r\n");
  head.append("Authorization: Bearer ").append(key).append("\r\n");
  head.append("Content-Type: application/json\r\n");
  head.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  head.append("Connection: close\r\n\r\n");
  return head;
}

Result<Bytes> read_engine_answer(std::string_view answer) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return fail("no answer");
  std::string head = ascii_lower(lossy_utf8(answer.substr(0, end)));
  std::string_view body = answer.substr(end + 4);
  // Only the second word counts; a head of a million words makes no list.
  auto words = split_white_space(head, 2);
  std::optional<unsigned> status = words.size() >= 2 ? status_number(words[1]) : std::nullopt;
  if (!status) return fail("no status");
  Bytes out;
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    auto plain = dechunk(body);
    if (!plain) return plain;
    out = std::move(*plain);
  } else {
    out.assign(body.begin(), body.end());
  }
  if (*status != 200) return fail("engine " + std::to_string(*status));
  return out;
}

Result<Bytes> engine_request(platform::Platform& plat, OpenRequests& open, const EngineAddress& engine,
                             std::string_view method, std::string_view path, std::span<const std::uint8_t> body,
                             RequestWaits waits) {
  auto& clock = plat.clock();
  auto wait = [&clock, &waits] {
    if (!waits.until) return waits.each;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*waits.until - clock.now());
    return std::clamp(left, std::chrono::milliseconds(0), waits.each);
  };
  TRY(sock, plat.loopback().connect(engine.port, std::min<std::chrono::milliseconds>(kEngineConnectTimeout, wait())));
  auto& s = **sock;
  // Released before the connection is.
  OpenRequests::Entry entry(open, s);
  auto failed = [&entry](Error e) { return entry.shut() ? fail(kRequestShutText) : fail(std::move(e)); };

  if (auto ok = await_engine(plat, *engine.child, s, entry, wait()); !ok) return failed(ok.error());
  std::string head = engine_request_head(engine.key, method, path, body.size());
  if (auto ok = s.send_all(head.data(), head.size(), wait()); !ok) return failed(ok.error());
  if (!body.empty())
    if (auto ok = s.send_all(body.data(), body.size(), wait()); !ok) return failed(ok.error());

  std::string answer;
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    if (answer.size() > kMaxEngineAnswer) return fail(kAnswerTooLargeText);
    std::size_t at = answer.size();
    answer.resize(at + kStep);
    auto got = s.receive(answer.data() + at, kStep, wait());
    if (!got) return failed(got.error());
    answer.resize(at + *got);
    if (*got == 0) break;
  }
  // An answer cut short by the exit is no answer.
  if (entry.shut()) return fail(kRequestShutText);
  return read_engine_answer(answer);
}

}  // namespace dorv::ai
