#include "ai/engine_request.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

// This test process in the engine's place: the peers below are its own
// sockets, so the check of who holds a connection's other end passes.
class ThisProcess : public platform::Child {
 public:
  Result<bool> has_ended() override { return false; }
  Result<void> terminate() override { return {}; }
  long id() const override { return ::getpid(); }
};

// Another process: whatever listens here is not its socket.
class SomeOtherProcess : public platform::Child {
 public:
  Result<bool> has_ended() override { return false; }
  Result<void> terminate() override { return {}; }
  long id() const override { return ::getppid(); }
};

OpenRequests no_exit;

Result<Bytes> request(std::uint16_t port, std::string_view method, std::string_view path,
                      std::span<const std::uint8_t> body, RequestWaits waits,
                      std::shared_ptr<platform::Child> engine = std::make_shared<ThisProcess>(),
                      OpenRequests& open = no_exit) {
  return engine_request(system_plat, open, {std::move(engine), port, "0123abcd"}, method, path, body, waits);
}

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A peer on the loopback interface that takes one connection, reads the
// request, and answers as a test scripts it: at once, in small pieces, or
// a head at once and then its body one byte per pace.
class Peer {
 public:
  enum class Mode { answer, close_unanswered, silent, drip };

  explicit Peer(std::string answer, Mode mode = Mode::answer, std::size_t pieces = 1,
                std::chrono::milliseconds pace = 0ms)
      : listener_(*net::Listener::open(0, 8)) {
    thread_ = std::thread([this, answer = std::move(answer), mode, pieces, pace] {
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
      if (mode == Mode::drip) {
        std::size_t body = answer.find("\r\n\r\n") + 4;
        if (!s->send_all(answer.data(), body, 10s)) return;
        for (std::size_t at = body; at < answer.size(); ++at) {
          std::this_thread::sleep_for(pace);
          if (!s->send_all(answer.data() + at, 1, 10s)) return;
        }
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
  // What came before the request's side closed or sent its whole request.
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
  auto r = request(peer.port(), "POST", "/v1/chat/completions", span_of(body), {5s});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(as_text(*r), "hello");
  EXPECT_EQ(peer.request(),
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer 0123abcd\r\n"
            "Content-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" +
                body);
}

TEST(EngineRequest, EmptyBodyIsContentLengthZeroWithNoBodyBytes) {
  Peer peer("HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}");
  auto r = request(peer.port(), "GET", "/health", {}, {5s});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(as_text(*r), "{\"status\":\"ok\"}");
  EXPECT_EQ(peer.request(),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer 0123abcd\r\n"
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
  auto r = request(peer.port(), "POST", "/v1/chat/completions", span_of("{}"), {5s});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(as_text(*r).starts_with("data: {\"n\":0}\n\ndata: {\"n\":1}"));
  EXPECT_TRUE(as_text(*r).ends_with("data: {\"n\":39}\n\n"));
}

TEST(EngineRequest, PeerThatClosesWithoutAnsweringGivesNoAnswer) {
  Peer peer("", Peer::Mode::close_unanswered);
  EXPECT_EQ(request(peer.port(), "GET", "/health", {}, {5s}), fail("no answer"));
}

TEST(EngineRequest, NobodyListeningGivesTheSystemsText) {
  std::uint16_t port = net::Listener::open(0, 1)->port();  // closed again at once
  auto r = request(port, "GET", "/health", {}, {1s});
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
  auto r = request(listener.port(), "GET", "/health", {}, {5s});
  flood.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kAnswerTooLargeText);
}

// The time-out bounds each wait for data, not the whole answer: an answer
// that keeps coming is read to its end however long it takes, and only a
// silence longer than the time-out ends the request.
TEST(EngineRequest, TheTimeOutBoundsEachWaitNotTheWholeAnswer) {
  Peer dripping("HTTP/1.1 200 OK\r\n\r\nsix by", Peer::Mode::drip, 1, 1s);
  auto began = std::chrono::steady_clock::now();
  auto r = request(dripping.port(), "POST", "/v1/chat/completions", span_of("{}"), {2s});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(as_text(*r), "six by");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 5s);

  Peer silent("", Peer::Mode::silent);
  began = std::chrono::steady_clock::now();
  r = request(silent.port(), "POST", "/v1/chat/completions", span_of("{}"), {2s});
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, os_error_text(EAGAIN));
}

// Nothing, not even the key, goes out on a connection whose other end is
// not the engine's own socket: neither to another process's listener that
// took it nor while a listener has not taken it yet.
TEST(EngineRequest, NothingIsSentUnlessTheEngineHoldsTheOtherEnd) {
  Peer taken("HTTP/1.1 200 OK\r\n\r\n", Peer::Mode::answer);
  auto r = request(taken.port(), "POST", "/v1/chat/completions", span_of("{\"secret\":1}"), {5s},
                   std::make_shared<SomeOtherProcess>());
  EXPECT_EQ(r, fail(ErrorCode::wrong_peer, kEnginePortTakenText));
  EXPECT_EQ(taken.request(), "");

  auto never_takes = *net::Listener::open(0, 4);
  auto began = std::chrono::steady_clock::now();
  r = request(never_takes.port(), "GET", "/health", {}, {300ms});
  EXPECT_GE(std::chrono::steady_clock::now() - began, 280ms);
  EXPECT_EQ(r, fail(net::wait_passed()));
  auto queued = never_takes.accept();
  ASSERT_TRUE(queued);
  char c;
  EXPECT_EQ(queued->receive(&c, 1, 2s), std::size_t{0});  // closed, and nothing came before
}

// The program's exit shuts down the requests under way: one that a peer
// drips its answer to ends at once instead of when the answer does.
TEST(EngineRequest, TheExitEndsRequestsUnderWay) {
  Peer dripping("HTTP/1.1 200 OK\r\n\r\n" + std::string(30, 'x'), Peer::Mode::drip, 1, 500ms);
  OpenRequests open;
  auto chat = std::async(std::launch::async, [&] {
    return request(dripping.port(), "POST", "/v1/chat/completions", span_of("{}"), {5s},
                   std::make_shared<ThisProcess>(), open);
  });
  ASSERT_NE(dripping.request(), "");  // under way
  std::this_thread::sleep_for(600ms);
  auto shut_at = std::chrono::steady_clock::now();
  open.shut_all();
  EXPECT_EQ(chat.get(), fail(kRequestShutText));
  EXPECT_LT(std::chrono::steady_clock::now() - shut_at, 1s);
}

// A clock that moves only as the peer below makes it.
class StepClock : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::microseconds d) override { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A peer in the engine's place that drips its answer (one byte every
// 100 ms, each well within any wait of a second) or never reads what it is
// sent (a send waits out its whole wait), on the step clock. It holds the
// other end of its connections as the engine would.
class SlowPeer : public net::Loopback, public platform::Processes {
 public:
  enum class Kind { drips, never_reads };
  SlowPeer(StepClock& clock, Kind kind) : clock_(clock), kind_(kind) {}
  Result<std::uint16_t> free_port() override { return 1; }
  Result<std::unique_ptr<net::Connection>> connect(std::uint16_t, std::chrono::milliseconds) override {
    return std::make_unique<Stream>(*this);
  }
  Result<std::unique_ptr<platform::Child>> start(const platform::ProcessSpec&) override { return fail("none"); }
  Result<platform::ProgramRun> run(const platform::ProcessSpec&, std::size_t, std::chrono::milliseconds) override {
    return fail("none");
  }
  void reap_children() override {}
  void wait_for_children(std::chrono::milliseconds) override {}
  Result<platform::ConnectionPeer> connection_peer(const platform::Child&, const net::ConnectionEnds&) override {
    return platform::ConnectionPeer::child;
  }

 private:
  class Stream : public net::Connection {
   public:
    explicit Stream(SlowPeer& p) : p_(p) {}
    Result<void> send_all(const void*, std::size_t, std::chrono::milliseconds wait) override {
      if (p_.kind_ == Kind::drips) return {};
      p_.clock_.sleep_for(wait);
      return fail(net::wait_passed());
    }
    Result<std::size_t> receive(void* buf, std::size_t n, std::chrono::milliseconds wait) override {
      if (n == 0) return 0;
      if (wait < 100ms) {
        p_.clock_.sleep_for(wait);
        return fail(net::wait_passed());
      }
      p_.clock_.sleep_for(100ms);
      // An answer whose head never ends; the peer gives up after a day.
      if (++sent_ > 864'000) return 0;
      *static_cast<char*>(buf) = sent_ < 10 ? "HTTP/1.1 "[sent_ - 1] : 'x';
      return 1;
    }
    Result<net::ConnectionEnds> ends() const override { return net::ConnectionEnds{}; }
    void shut_down() override {}

   private:
    SlowPeer& p_;
    std::size_t sent_ = 0;
  };
  StepClock& clock_;
  Kind kind_;
};

// An engine start bounds its health requests by its give-up too: a peer
// that drips its answer or never reads is given up on by then.
TEST(EngineRequest, AnEndBoundsTheWholeRequestAgainstAPeerThatDripsOrNeverReads) {
  const Bytes chat(std::size_t{24} << 20, '{');  // the largest chat body
  for (auto kind : {SlowPeer::Kind::drips, SlowPeer::Kind::never_reads}) {
    SCOPED_TRACE(kind == SlowPeer::Kind::drips ? "drips" : "never reads");
    StepClock clock;
    SlowPeer peer(clock, kind);
    platform::ScriptedPlatform slow;
    slow.clock_ = &clock;
    slow.loopback_ = &peer;
    slow.processes_ = &peer;
    auto began = clock.now();
    OpenRequests open;
    auto r = engine_request(slow, open, {std::make_shared<ThisProcess>(), 1, "k"}, "POST", "/v1/chat/completions", chat,
                            {5s, began + 5s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, os_error_text(EAGAIN));
    EXPECT_LE(clock.now() - began, 5s);
  }
}

}  // namespace
}  // namespace dorv::ai
