#include "ai/engine_request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/os_error.h"
#include "platform/posix/tcp_loopback.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv::ai {
namespace {

using namespace std::chrono_literals;

// The system's loopback and clock.
platform::ScriptedPlatform system_plat;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Result<std::string> answer_of(std::string_view raw) {
  auto r = read_engine_answer(raw);
  if (!r) return fail(r.error().text);
  return as_text(*r);
}

TEST(EngineAnswer, StatusRule) {
  struct Case {
    std::string raw;
    Result<std::string> want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "hi"},
      {"HTTP/1.1 200\r\n\r\n", ""},
      {"HTTP/1.1   +200\tfine\r\n\r\nx", "x"},
      {"http/1.1 00200 OK\r\n\r\nx", "x"},
      {"HTTP/1.1 OK\r\n\r\n", fail("no status")},
      {"HTTP/1.1\r\n\r\n", fail("no status")},
      {"HTTP/1.1 65536 Big\r\n\r\n", fail("no status")},
      {"HTTP/1.1 + OK\r\n\r\n", fail("no status")},
      {"HTTP/1.1 2O0 OK\r\n\r\n", fail("no status")},
      {"HTTP/1.1 404\r\n\r\nnot here", fail("engine 404")},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n{}", fail("engine 401")},
      {"HTTP/1.1 0 Zero\r\n\r\n", fail("engine 0")},
      {"", fail("no answer")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", fail("no answer")},
      {"HTTP/1.1 200 OK\n\nhi", fail("no answer")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(c.raw), c.want) << c.raw;
}

TEST(EngineAnswer, ChunkedRule) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body26 = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string raw;
    Result<std::string> want;
  };
  const Case cases[] = {
      {head + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab"},
      // Only the exact text with one space after the colon counts.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "2\r\nab\r\n0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\n2\r\nab\r\n", "2\r\nab\r\n"},
      // Extensions are dropped, the size is trimmed, "+" and capitals are read.
      {head + "1a;name=value\r\n" + body26 + "\r\n0\r\n\r\n", body26},
      {head + " +A \r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      // Trailers after the last chunk are ignored.
      {head + "1\r\nx\r\n0\r\nX-Trailer: 1\r\n\r\n", "x"},
      // A last chunk cut short: the complete chunks before it.
      {head + "3\r\nabc\r\n10\r\nshort", "abc"},
      {head + "3\r\nabc\r\n5\r\nab", "abc"},
      {head + "3\r\nabc", "abc"},
      // The two bytes after a chunk are skipped, whatever they hold.
      {head + "3\r\nabcXY2\r\nde\r\n0\r\n\r\n", "abcde"},
      {head + "3\r\nabc\r", "abc"},
      {head, ""},
      {head + "7", ""},
      {head + "zz\r\nhello\r\n", fail("bad chunk")},
      {head + "\r\nhello\r\n", fail("bad chunk")},
      {head + "+\r\n\r\n", fail("bad chunk")},
      {head + ";x\r\n\r\n", fail("bad chunk")},
      {head + "3\r\nabc\r\n-1\r\n", fail("bad chunk")},
      {head + "10000000000000000\r\nx\r\n", fail("bad chunk")},
      {head + "ffffffffffffffff\r\nx\r\n", "" /* larger than what follows: stops */},
      // De-chunking comes first: a bad chunk is reported whatever the status.
      {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\nqq\r\n", fail("bad chunk")},
      {"HTTP/1.1 503 Loading\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", fail("engine 503")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(c.raw), c.want) << c.raw;
}

// A peer on the loopback interface that takes one connection, reads the
// request, and answers as a test scripts it.
class Peer {
 public:
  enum class Mode { answer, close_unanswered, silent };

  explicit Peer(std::string answer, Mode mode = Mode::answer, std::size_t pieces = 1)
      : listener_(*net::Listener::open(0, 8)) {
    thread_ = std::thread([this, answer = std::move(answer), mode, pieces] {
      auto s = listener_.accept();
      if (!s) return;
      std::string got = read_request(*s);
      request_.set_value(got);
      if (mode == Mode::close_unanswered) return;
      if (mode == Mode::silent) {
        // Holds the connection open, never answering, until the test ends.
        char c;
        (void)s->receive(&c, 1, 60s);
        return;
      }
      std::size_t step = (answer.size() + pieces - 1) / std::max<std::size_t>(pieces, 1);
      for (std::size_t at = 0; at < answer.size(); at += step) {
        if (!s->send_all(answer.data() + at, std::min(step, answer.size() - at), 10s)) return;
        if (pieces > 1) std::this_thread::sleep_for(2ms);
      }
    });
  }
  // A silent peer ends when the request's side has closed.
  ~Peer() { thread_.join(); }
  std::uint16_t port() const { return listener_.port(); }
  std::string request() { return request_.get_future().get(); }

 private:
  static std::string read_request(net::Socket& s) {
    std::string in;
    char buf[4096];
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = in.find("Content-Length: ");
        std::size_t len = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
        if (in.size() >= end + 4 + len) return in;
      }
      auto got = s.receive(buf, sizeof buf, 10s);
      if (!got || *got == 0) return in;
      in.append(buf, *got);
    }
  }
  net::Listener listener_;
  std::promise<std::string> request_;
  std::thread thread_;
};

TEST(EngineRequest, SendsTheHeadThenTheBodyAndReadsUntilClose) {
  Peer peer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  const std::string body = "{\"messages\":[]}";
  auto r = engine_request(system_plat, peer.port(), "0123abcd", "POST", "/v1/chat/completions",
                          {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 5s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(as_text(*r), "hello");
  EXPECT_EQ(peer.request(),
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer 0123abcd\r\n"
            "Content-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" +
                body);
}

TEST(EngineRequest, EmptyBodyIsContentLengthZeroWithNoBodyBytes) {
  Peer peer("HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}");
  auto r = engine_request(system_plat, peer.port(), "k", "GET", "/health", {}, 5s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(as_text(*r), "{\"status\":\"ok\"}");
  EXPECT_EQ(peer.request(),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\n"
            "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(EngineRequest, ChunkedAnswerInSmallPieces) {
  std::string events;
  for (int i = 0; i < 40; ++i) {
    std::string data = "data: {\"n\":" + std::to_string(i) + "}\n\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    events += std::string(size) + "\r\n" + data + "\r\n";
  }
  Peer peer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + events + "0\r\n\r\n", Peer::Mode::answer, 25);
  auto r = engine_request(system_plat, peer.port(), "k", "POST", "/v1/chat/completions",
                          {reinterpret_cast<const std::uint8_t*>("{}"), 2}, 5s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(as_text(*r).starts_with("data: {\"n\":0}\n\ndata: {\"n\":1}"));
  EXPECT_TRUE(as_text(*r).ends_with("data: {\"n\":39}\n\n"));
}

TEST(EngineRequest, PeerThatClosesWithoutAnsweringGivesNoAnswer) {
  Peer peer("", Peer::Mode::close_unanswered);
  auto r = engine_request(system_plat, peer.port(), "k", "GET", "/health", {}, 5s);
  EXPECT_EQ(r, fail("no answer"));
}

TEST(EngineRequest, PeerThatNeverAnswersGivesTheSystemsTimeOutText) {
  Peer peer("", Peer::Mode::silent);
  auto began = std::chrono::steady_clock::now();
  auto r = engine_request(system_plat, peer.port(), "k", "GET", "/health", {}, 1s);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, os_error_text(EAGAIN));
}

TEST(EngineRequest, NobodyListeningGivesTheSystemsText) {
  std::uint16_t port = net::Listener::open(0, 1)->port();  // closed again at once
  auto r = engine_request(system_plat, port, "k", "GET", "/health", {}, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, os_error_text(ECONNREFUSED));
}

TEST(EngineRequest, AnEndlessAnswerIsCutOff) {
  auto listener = *net::Listener::open(0, 1);
  std::thread flood([&listener] {
    auto s = listener.accept();
    std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    (void)s->send_all(head.data(), head.size(), 10s);
    std::string block(1 << 20, 'x');
    while (s->send_all(block.data(), block.size(), 10s)) {
    }
  });
  auto r = engine_request(system_plat, listener.port(), "k", "GET", "/health", {}, 5s);
  flood.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kAnswerTooLargeText);
}

// A clock that moves only as the peer below makes it.
class StepClock : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A peer in the engine's place that drips its answer (one byte every
// 100 ms, each well within any wait of a second) or never reads what it is
// sent (a send waits out its whole wait), on the step clock.
class SlowPeer : public net::Loopback {
 public:
  enum class Kind { drips, never_reads };
  SlowPeer(StepClock& clock, Kind kind) : clock_(clock), kind_(kind) {}
  Result<std::uint16_t> free_port() override { return 1; }
  Result<std::unique_ptr<net::Connection>> connect(std::uint16_t, std::chrono::milliseconds) override {
    return std::make_unique<Stream>(*this);
  }

 private:
  class Stream : public net::Connection {
   public:
    explicit Stream(SlowPeer& p) : p_(p) {}
    Result<void> send_all(const void*, std::size_t, std::chrono::milliseconds wait) override {
      if (p_.kind_ == Kind::drips) return {};
      p_.clock_.sleep_for(wait);
      return fail(os_error(EAGAIN));
    }
    Result<std::size_t> receive(void* buf, std::size_t n, std::chrono::milliseconds wait) override {
      if (n == 0) return 0;
      if (wait < 100ms) {
        p_.clock_.sleep_for(wait);
        return fail(os_error(EAGAIN));
      }
      p_.clock_.sleep_for(100ms);
      // An answer whose head never ends; the peer gives up after a day.
      if (++sent_ > 864'000) return 0;
      *static_cast<char*>(buf) = sent_ < 10 ? "HTTP/1.1 "[sent_ - 1] : 'x';
      return 1;
    }
    void shutdown_send() override {}

   private:
    SlowPeer& p_;
    std::size_t sent_ = 0;
  };
  StepClock& clock_;
  Kind kind_;
};

TEST(EngineRequest, TheTimeOutBoundsTheWholeRequestAgainstAPeerThatDripsOrNeverReads) {
  const Bytes chat(std::size_t{24} << 20, '{');  // the largest chat body
  for (auto kind : {SlowPeer::Kind::drips, SlowPeer::Kind::never_reads}) {
    SCOPED_TRACE(kind == SlowPeer::Kind::drips ? "drips" : "never reads");
    StepClock clock;
    SlowPeer peer(clock, kind);
    platform::ScriptedPlatform slow;
    slow.clock_ = &clock;
    slow.loopback_ = &peer;
    auto began = clock.now();
    auto r = engine_request(slow, 1, "k", "POST", "/v1/chat/completions", chat, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, os_error_text(EAGAIN));
    EXPECT_LE(clock.now() - began, 5s);
  }
}

}  // namespace
}  // namespace dorv::ai
