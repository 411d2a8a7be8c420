/*
 * Tests the single-instance claim, which works through a lock file per identifier in the runtime
 * folder. The first copy to claim an identifier is told it is first, and it receives the launch
 * that a later copy hands over, with that copy's arguments and working folder. A later copy that
 * finds the lock held but gets no answer still reports a hand-over, and does so within a time
 * limit. Different identifiers never meet. Every callback runs at once on the calling thread
 * through run_now.
 */
#include "platform/posix/unix_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "temp_dir.h"

namespace dorv::platform {
namespace {

// Each test gets a private runtime folder (mode 0700), as every user
// session has.
struct RuntimeDir : ::testing::Test {
  test::TempDir dir{"dorv-si-"};
  // XDG_RUNTIME_DIR is set before any claim, so each test's lock files land in its own folder and
  // not in the session's.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
};

// Handed to each UnixSingleInstance, this runs whatever function it is given at once, on the
// caller's thread.
auto run_now = [](std::function<void()> fn) { fn(); };

TEST_F(RuntimeDir, ALaterCopyHandsItsLaunchToTheFirst) {
  std::promise<SecondLaunch> got;
  UnixSingleInstance first(run_now);
  ASSERT_EQ(first.claim("com.example.app", {{"app"}, "/"}, [&](SecondLaunch l) { got.set_value(std::move(l)); }),
            InstanceRole::first);
  UnixSingleInstance second(run_now);
  // The last argument is non-ASCII UTF-8, and the test checks that it arrives byte for byte.
  EXPECT_EQ(second.claim("com.example.app", {{"app", "a.pdf", "caf\xC3\xA9.pdf"}, "/home/u/docs"}, nullptr),
            InstanceRole::handed_over);
  auto f = got.get_future();
  // The launch may reach the first copy after the second claim has returned, so the test waits up
  // to 5 seconds for the promise.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  SecondLaunch l = f.get();
  EXPECT_EQ(l.args, (std::vector<std::string>{"app", "a.pdf", "caf\xC3\xA9.pdf"}));
  EXPECT_EQ(l.cwd, "/home/u/docs");
}

TEST_F(RuntimeDir, ALaterCopyGivesUpWhenNoOneListens) {
  // A first copy that holds the lock but never answers.
  int fd = ::open((dir / "com.example.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Taking the exclusive lock directly, with no copy behind it to answer, makes the copy under
  // test find the identifier taken but get no reply.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  UnixSingleInstance second(run_now);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(second.claim("com.example.app", {{"app"}, "/"}, nullptr), InstanceRole::handed_over);
  // Giving up must take less than 3 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  ::close(fd);
}

TEST_F(RuntimeDir, IdentifiersDoNotMeet) {
  UnixSingleInstance a(run_now), b(run_now);
  EXPECT_EQ(a.claim("com.example.one", {{"app"}, "/"}, [](SecondLaunch) {}), InstanceRole::first);
  EXPECT_EQ(b.claim("com.example.two", {{"app"}, "/"}, [](SecondLaunch) {}), InstanceRole::first);
}

}  // namespace
}  // namespace dorv::platform
