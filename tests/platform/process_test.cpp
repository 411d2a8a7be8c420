#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/os_error.h"
#include "eventually.h"
#include "platform/posix/tcp_loopback.h"
#include "temp_dir.h"

namespace dorv::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_ended(Child& c, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto e = c.has_ended();
    if (!e || *e) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Present and not a zombie.
bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(Processes, RunsDetachedInItsFolderWithNullStreams) {
  test::TempDir t{"dorv-proc-"};
  stdfs::path out = t / "out.txt";
  auto started = system_processes().start(
      {"/bin/sh",
       {"-c",
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$0\"; pwd >> \"$0\"; "
        "cut -d' ' -f6 /proc/$$/stat >> \"$0\"; echo $1 >> \"$0\"; exec sleep 30",
        out.string(), "two words"},
       t.path(),
       {}});
  ASSERT_TRUE(started) << started.error().text;
  auto& c = *started;
  for (int i = 0; i < 500 && read_all(out).find("two words") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_all(out),
            "/dev/null\n/dev/null\n/dev/null\n" + t.path().string() + "\n" + std::to_string(c->id()) + "\ntwo words\n");
  EXPECT_EQ(c->has_ended(), false);
  EXPECT_TRUE(c->terminate());
  EXPECT_TRUE(wait_ended(*c));
  EXPECT_FALSE(alive(c->id()));
  // Ended and reaped: terminating again signals nobody and is no failure.
  EXPECT_TRUE(c->terminate());
}

TEST(Processes, AProgramThatCannotRunGivesTheSystemsText) {
  test::TempDir t{"dorv-proc-"};
  EXPECT_EQ(system_processes().start({t / "missing", {}, t.path(), {}}).error().text, os_error_text(ENOENT));
  stdfs::path plain = t / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(system_processes().start({plain, {}, t.path(), {}}).error().text, os_error_text(EACCES));
  EXPECT_EQ(system_processes().start({"/bin/true", {}, t / "no-such-folder", {}}).error().text, os_error_text(ENOENT));
}

// A program started with its own standard descriptors closed hands their
// numbers to the pipes a start makes: either way of starting a child still
// tells a program that cannot run from one that runs.
TEST(Processes, WithoutTheProgramsOwnStandardDescriptorsAFailedStartIsStillTold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    auto detached = system_processes().start({"/no/such/program", {}, "/", {}});
    auto run = system_processes().run({"/no/such/program", {}, "/", {}}, 10, 5s);
    auto ran = system_processes().run({"/bin/sh", {"-c", "echo ran"}, "/", {}}, 10, 5s);
    const bool told = !detached && detached.error().text == os_error_text(ENOENT) && !run &&
                      run.error().text == os_error_text(ENOENT);
    std::_Exit(told && ran && ran->out == "ran\n" ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(Processes, ReleasedChildrenAreReaped) {
  test::TempDir t{"dorv-proc-"};
  long pid;
  {
    auto c = system_processes().start({"/bin/sleep", {"30"}, t.path(), {}});
    ASSERT_TRUE(c);
    pid = (*c)->id();
    ASSERT_TRUE((*c)->terminate());
  }  // released while perhaps still ending
  system_processes().wait_for_children(2s);
  EXPECT_FALSE(stdfs::exists("/proc/" + std::to_string(pid)));
}

// Waits until the file exists.
bool appears(const stdfs::path& p, std::chrono::milliseconds limit = 10s) {
  return test::eventually([&] { return stdfs::exists(p); }, limit);
}

TEST(Processes, TheEnvironmentAdditionsReachTheChildOverTheInheritedOnes) {
  test::TempDir t{"dorv-proc-"};
  ::setenv("DORV_TEST_KEPT", "inherited", 1);
  ::setenv("DORV_TEST_KEY", "inherited", 1);
  stdfs::path out = t / "env.txt";
  auto c = system_processes().start({"/bin/sh",
                                     {"-c",
                                      "echo \"$DORV_TEST_KEPT $DORV_TEST_KEY $DORV_TEST_NEW\" > \"$0.tmp\"; "
                                      "mv \"$0.tmp\" \"$0\"",
                                      out.string()},
                                     t.path(),
                                     {{"DORV_TEST_KEY", "s3cret"}, {"DORV_TEST_NEW", "added"}}});
  ASSERT_TRUE(c) << c.error().text;
  ASSERT_TRUE(appears(out));
  EXPECT_EQ(read_all(out), "inherited s3cret added\n");
  ::unsetenv("DORV_TEST_KEPT");
  ::unsetenv("DORV_TEST_KEY");
}

// A program run to its end: what it wrote to each stream (up to the
// limit), how it ended, its folder and environment; one that outlives the
// limit is ended and reaped, even when a grandchild keeps its streams open.
TEST(Processes, RunToItsEndWithItsOutputRead) {
  test::TempDir t{"dorv-proc-"};
  auto sh = [&](std::string script, std::size_t max = 1024, std::chrono::milliseconds limit = 10s) {
    return system_processes().run({"/bin/sh", {"-c", script}, t.path(), {{"DORV_TEST_RUN", "given"}}}, max, limit);
  };
  auto r = sh("pwd; echo \"$DORV_TEST_RUN\"; echo oops >&2; readlink /proc/$$/fd/0; exit 3");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->end, ProgramRun::End::exited);
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, t.path().string() + "\ngiven\n/dev/null\n");
  EXPECT_EQ(r->err, "oops\n");

  r = sh("head -c 100000 /dev/zero; echo done >&2", 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, std::string(10, '\0'));  // the rest was read and dropped: the child was not stuck
  EXPECT_EQ(r->err, "done\n");
  EXPECT_EQ(r->code, 0);

  r = sh("kill -9 $$");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, ProgramRun::End::signalled);
  EXPECT_EQ(r->code, 9);

  for (const char* script : {"echo started; exec sleep 30", "sleep 30 & exec sleep 30", "exec >&- 2>&-; sleep 30"}) {
    auto began = std::chrono::steady_clock::now();
    r = sh(script, 1024, 300ms);
    ASSERT_TRUE(r) << script;
    EXPECT_EQ(r->end, ProgramRun::End::timed_out) << script;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << script;
  }
  EXPECT_EQ(sh("echo started; exec sleep 30", 1024, 300ms)->out, "started\n");

  // A grandchild that keeps the streams after the child ended holds nothing
  // past the limit; the child's own end counts.
  auto began = std::chrono::steady_clock::now();
  r = sh("sleep 30 & echo parent; exit 0", 1024, 500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, ProgramRun::End::exited);
  EXPECT_EQ(r->out, "parent\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  EXPECT_EQ(system_processes().run({t / "missing", {}, t.path(), {}}, 10, 1s).error().text, os_error_text(ENOENT));
}

// A program that is still open for writing somewhere (a child that another
// thread forked before its exec holds the descriptor) cannot be run for that
// moment; the run waits it out, and gives up on one that stays open.
TEST(Processes, ARunWaitsOutAProgramStillOpenForWriting) {
  test::TempDir t{"dorv-proc-"};
  stdfs::path program = t / "says";
  { std::ofstream(program) << "#!/bin/sh\necho ran\n"; }
  ::chmod(program.c_str(), 0755);
  int writer = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto held = system_processes().run({program, {}, t.path(), {}}, 64, 5s);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text, os_error_text(ETXTBSY));

  std::thread closer([writer] {
    std::this_thread::sleep_for(30ms);
    ::close(writer);
  });
  auto r = system_processes().run({program, {}, t.path(), {}}, 64, 5s);
  closer.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->out, "ran\n");
}

// Asks until the answer is no longer pending (a listener takes a
// connection a moment after it is made), at most the limit.
Result<ConnectionPeer> settled_peer(const Child& child, net::Socket& s, std::chrono::milliseconds limit = 5s) {
  auto ends = s.ends();
  if (!ends) return fail(ends.error());
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto peer = system_processes().connection_peer(child, *ends);
    if (!peer || *peer != ConnectionPeer::pending || std::chrono::steady_clock::now() > until) return peer;
    std::this_thread::sleep_for(2ms);
  }
}

TEST(Processes, TellsWhetherAConnectionsOtherEndIsTheChilds) {
  test::TempDir t{"dorv-proc-"};
  auto port = net::system_loopback().free_port();
  ASSERT_TRUE(port);
  stdfs::path ready = t / "ready";
  // A child that listens on 127.0.0.1 and keeps every connection it takes.
  auto c = system_processes().start({"/usr/bin/python3",
                                     {"-c",
                                      "import socket, sys\n"
                                      "s = socket.socket()\n"
                                      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                      "s.listen()\n"
                                      "open(sys.argv[2], 'w').close()\n"
                                      "kept = []\n"
                                      "while True: kept.append(s.accept())\n",
                                      std::to_string(*port), ready.string()},
                                     t.path(),
                                     {}});
  ASSERT_TRUE(c) << c.error().text;
  auto& child = **c;
  ASSERT_TRUE(appears(ready));
  auto to_child = net::connect_loopback(*port, 2s);
  ASSERT_TRUE(to_child) << to_child.error().text;
  EXPECT_EQ(settled_peer(child, *to_child), ConnectionPeer::child);

  // This test's own listener: pending until it takes the connection, then
  // another process's socket.
  auto own = net::Listener::open(0, 4);
  ASSERT_TRUE(own);
  auto to_own = net::connect_loopback(own->port(), 2s);
  ASSERT_TRUE(to_own);
  auto ends = to_own->ends();
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->own.address, 0x7f000001u);
  EXPECT_EQ(ends->peer, (net::Endpoint{0x7f000001u, own->port()}));
  EXPECT_EQ(system_processes().connection_peer(child, *ends), ConnectionPeer::pending);
  auto taken = own->accept();
  ASSERT_TRUE(taken);
  EXPECT_EQ(settled_peer(child, *to_own), ConnectionPeer::other);

  // A listener of another user is refused before it takes anything.
  if (::geteuid() == 0) {
    ASSERT_EQ(::syscall(SYS_setfsuid, 65534), 0);  // this thread's sockets belong to that user
    auto foreign = net::Listener::open(0, 4);
    ::syscall(SYS_setfsuid, 0);
    ASSERT_TRUE(foreign);
    auto to_foreign = net::connect_loopback(foreign->port(), 2s);
    ASSERT_TRUE(to_foreign);
    auto foreign_ends = to_foreign->ends();
    ASSERT_TRUE(foreign_ends);
    EXPECT_EQ(system_processes().connection_peer(child, *foreign_ends), ConnectionPeer::other);
  }
  EXPECT_TRUE(child.terminate());
  EXPECT_TRUE(wait_ended(child));
}

TEST(Loopback, SendsAndReceivesGiveUpAfterTheirWait) {
  auto l = net::Listener::open(0, 1);
  ASSERT_TRUE(l);
  auto s = net::connect_loopback(l->port(), 2s);
  ASSERT_TRUE(s) << s.error().text;
  auto peer = l->accept();  // never reads, never sends
  ASSERT_TRUE(peer);
  // More than the system buffers between the two ends can hold.
  std::string body(std::size_t{24} << 20, 'x');
  auto sent = s->send_all(body.data(), body.size(), 300ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, os_error_text(EAGAIN));
  char c;
  auto got = s->receive(&c, 1, 300ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, os_error_text(EAGAIN));
}

TEST(Loopback, ListenerPicksAPortAndAConnectThatHangsTimesOut) {
  auto l = net::Listener::open(0, 0);
  ASSERT_TRUE(l);
  EXPECT_GT(l->port(), 0);
  // Never accepted: once the queue is full, new connections wait.
  std::vector<net::Socket> held;
  Result<net::Socket> s = fail("");
  for (int i = 0; i < 16; ++i) {
    s = net::connect_loopback(l->port(), 300ms);
    if (!s) break;
    held.push_back(std::move(*s));
  }
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, net::kConnectTimedOutText);
}

}  // namespace
}  // namespace dorv::platform
