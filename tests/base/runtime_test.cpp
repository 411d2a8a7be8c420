#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dorv {
namespace {

TEST(RuntimeTest, WaitingWorkNeverStarvesWhatComesAfter) {
  // Tasks and jobs that each wait for the last one to start: they only
  // finish when the pool gives every one a thread of its own.
  Runtime rt;
  std::promise<void> task_done;
  rt.spawn([&] {
    // A task that waits on a blocking job of its own, as dialogs do.
    auto job = rt.spawn_blocking([] { return 0; });
    if (job) job->get();
    task_done.set_value();
  });
  task_done.get_future().get();
  std::promise<void> last_started;
  auto started = last_started.get_future().share();
  std::vector<std::future<Result<int>>> jobs;
  for (int i = 0; i < 3; ++i) {
    auto job = rt.spawn_blocking([started, i] {
      started.wait();
      return i;
    });
    ASSERT_TRUE(job) << job.error().text;
    jobs.push_back(std::move(*job));
  }
  auto last = rt.spawn_blocking([&last_started] {
    last_started.set_value();
    return 3;
  });
  ASSERT_TRUE(last) << last.error().text;
  jobs.push_back(std::move(*last));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs[i].get(), i);
}

TEST(RuntimeTest, TasksPastTheBoundsAreRefusedAndTheNextOneRuns) {
  Runtime rt(RuntimeLimits{.tasks = 3, .task_bytes = 100, .threads = 8});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ended{0};
  auto hold = [gate, &ended] {
    gate.wait();
    ++ended;
  };
  // Bytes: 60 + 60 passes the bound of 100, so the second is refused.
  EXPECT_TRUE(rt.spawn(hold, 60));
  EXPECT_FALSE(rt.spawn(hold, 60));
  // Count: two more fit (3 in flight), the fourth does not.
  EXPECT_TRUE(rt.spawn(hold, 40));
  EXPECT_TRUE(rt.spawn(hold, 0));
  EXPECT_FALSE(rt.spawn(hold, 0));
  release.set_value();
  // Everything is given back: a full set fits again. A task's share is
  // given back just after it ends, so the first try may still find it
  // taken; it must fit within a few.
  bool fitted = false;
  for (int i = 0; i < 200 && !fitted; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fitted = rt.spawn(hold, 100);
  }
  EXPECT_TRUE(fitted);
  for (int i = 0; i < 200 && ended < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ended, 4);
}

TEST(RuntimeTest, NoThreadToGiveRefusesInsteadOfWaitingForever) {
  Runtime rt(RuntimeLimits{.tasks = 8, .task_bytes = 100, .threads = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<Result<std::future<Result<int>>>> inner;
  std::atomic<bool> job_ran{false};
  ASSERT_TRUE(rt.spawn([&] {
    // The only thread is this task's: its blocking job cannot get one.
    inner.set_value(rt.spawn_blocking([&job_ran] {
      job_ran = true;
      return 0;
    }));
    gate.wait();
  }));
  auto refused = inner.get_future().get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{ErrorCode::busy, "busy"}));
  EXPECT_FALSE(rt.spawn([] {}));
  release.set_value();
  // Once the thread is idle again it takes new work.
  std::promise<void> ran;
  for (int i = 0; i < 200 && !rt.spawn([&ran] { ran.set_value(); }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ran.get_future().get();
  // The refused job was dropped, never run later.
  EXPECT_FALSE(job_ran);
}

// What a job gives comes back as a Result: its own, its value, or nothing;
// a standard exception's text is the error, and other exceptions reach the
// caller as they are.
TEST(RuntimeTest, AJobsResultValueOrExceptionComesBackAsAResult) {
  Runtime rt;
  auto own = rt.spawn_blocking([]() -> Result<int> { return fail(ErrorCode::not_found, "not found"); });
  auto value = rt.spawn_blocking([] { return std::string("done"); });
  auto none = rt.spawn_blocking([] {});
  auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("no memory left"); });
  auto other = rt.spawn_blocking([]() -> int { throw 42; });
  ASSERT_TRUE(own && value && none && thrown && other);
  EXPECT_EQ(own->get(), fail(ErrorCode::not_found, "not found"));
  EXPECT_EQ(value->get(), "done");
  EXPECT_TRUE(none->get());
  EXPECT_EQ(thrown->get(), fail("no memory left"));
  EXPECT_THROW(other->get(), int);
}

}  // namespace
}  // namespace dorv
