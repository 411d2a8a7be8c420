#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/os_error.h"
#include "platform/loopback.h"

namespace dorv::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Temp {
  stdfs::path root = [] {
    std::string t = (stdfs::temp_directory_path() / "dorv-proc-XXXXXX").string();
    return stdfs::path(::mkdtemp(t.data()));
  }();
  ~Temp() { stdfs::remove_all(root); }
};

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_ended(ChildProcess& c, std::chrono::milliseconds limit = 5s) {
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

TEST(ChildProcess, RunsDetachedInItsFolderWithNullStreams) {
  Temp t;
  stdfs::path out = t.root / "out.txt";
  auto c = ChildProcess::start(
      {"/bin/sh",
       {"-c",
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$0\"; pwd >> \"$0\"; "
        "cut -d' ' -f6 /proc/$$/stat >> \"$0\"; echo $1 >> \"$0\"; exec sleep 30",
        out.string(), "two words"},
       t.root});
  ASSERT_TRUE(c) << c.error().text;
  for (int i = 0; i < 500 && read_all(out).find("two words") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_all(out),
            "/dev/null\n/dev/null\n/dev/null\n" + t.root.string() + "\n" + std::to_string(c->id()) + "\ntwo words\n");
  EXPECT_EQ(c->has_ended(), false);
  EXPECT_TRUE(c->terminate());
  EXPECT_TRUE(wait_ended(*c));
  EXPECT_FALSE(alive(c->id()));
  // Ended and reaped: terminating again signals nobody and is no failure.
  EXPECT_TRUE(c->terminate());
}

TEST(ChildProcess, AProgramThatCannotRunGivesTheSystemsText) {
  Temp t;
  EXPECT_EQ(ChildProcess::start({t.root / "missing", {}, t.root}).error().text, os_error_text(ENOENT));
  stdfs::path plain = t.root / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(ChildProcess::start({plain, {}, t.root}).error().text, os_error_text(EACCES));
  EXPECT_EQ(ChildProcess::start({"/bin/true", {}, t.root / "no-such-folder"}).error().text, os_error_text(ENOENT));
}

TEST(ChildProcess, ReleasedChildrenAreReaped) {
  Temp t;
  long pid;
  {
    auto c = ChildProcess::start({"/bin/sleep", {"30"}, t.root});
    ASSERT_TRUE(c);
    pid = c->id();
    ASSERT_TRUE(c->terminate());
  }  // released while perhaps still ending
  wait_for_children(2s);
  EXPECT_FALSE(stdfs::exists("/proc/" + std::to_string(pid)));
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
