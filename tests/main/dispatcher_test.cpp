#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv {
namespace {

struct Fixture : ::testing::Test {
  Config config;
  platform::ScriptedPlatform platform{std::filesystem::temp_directory_path() / "dorv-dispatch"};
  Runtime runtime;
  App app{config, platform, runtime};
};

Call make_call(std::string name, std::promise<Answer>& answered) {
  Call c;
  c.command = std::move(name);
  c.payload = Json::object();
  c.respond = Responder([&answered](Answer a) { answered.set_value(std::move(a)); });
  return c;
}

TEST_F(Fixture, UnknownNamesAreLeftUnanswered) {
  CommandTable table = program_commands();
  for (const char* name : {"dorv_readx", "DORV_FOLDER", "dorv_folder "}) {
    std::promise<Answer> p;
    Call c = make_call(name, p);
    EXPECT_FALSE(dispatch_invoke(app, table, std::move(c))) << name;
  }
}

TEST_F(Fixture, AtOnceAnswersBeforeReturningAndTasksLater) {
  CommandTable table;
  std::promise<void> release;
  auto gate = release.get_future().share();
  table.add({"now", Runs::at_once, [](App&, Call&) { return Answer::null(); }});
  table.add({"later", Runs::task, [gate](App&, Call&) {
               gate.wait();
               return Answer::json(OJson(7));
             }});
  std::promise<Answer> now, later;
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("now", now)));
  EXPECT_EQ(now.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto f = later.get_future();
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("later", later)));
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(f.get().text, "7");
}

TEST(RuntimeTest, WaitingWorkNeverStarvesWhatComesAfter) {
  // Tasks and jobs that each wait for the last one to start: they only
  // finish when the pool gives every one a thread of its own.
  Runtime rt;
  std::promise<void> task_done;
  rt.spawn([&] {
    // A task that waits on a blocking job of its own, as dialogs do.
    rt.spawn_blocking([] { return 0; }).get();
    task_done.set_value();
  });
  task_done.get_future().get();
  std::promise<void> last_started;
  auto started = last_started.get_future().share();
  std::vector<std::future<int>> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(rt.spawn_blocking([started, i] {
    started.wait();
    return i;
  }));
  jobs.push_back(rt.spawn_blocking([&last_started] {
    last_started.set_value();
    return 3;
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs[i].get(), i);
}

TEST(RuntimeTest, TasksPastTheBoundsAreAnsweredBusyAndTheNextOneRuns) {
  Config config;
  platform::ScriptedPlatform platform{std::filesystem::temp_directory_path() / "dorv-dispatch"};
  Runtime rt(RuntimeLimits{.tasks = 3, .task_bytes = 100, .threads = 8});
  App app{config, platform, rt};
  CommandTable table;
  std::promise<void> release;
  auto gate = release.get_future().share();
  table.add({"hold", Runs::task, [gate](App&, Call&) {
               gate.wait();
               return Answer::null();
             }});
  auto call_with = [](std::size_t bytes, std::promise<Answer>& p) {
    Call c = make_call("hold", p);
    if (bytes) c.payload = Bytes(bytes);
    return c;
  };
  // Bytes: 60 + 60 passes the bound of 100, so the second waits for nothing.
  std::promise<Answer> a, b, c, d, e;
  EXPECT_TRUE(dispatch_invoke(app, table, call_with(60, a)));
  EXPECT_TRUE(dispatch_invoke(app, table, call_with(60, b)));
  EXPECT_EQ(b.get_future().get().text, "busy");
  // Count: two more fit (3 in flight), the fourth does not.
  EXPECT_TRUE(dispatch_invoke(app, table, call_with(40, c)));
  EXPECT_TRUE(dispatch_invoke(app, table, call_with(0, d)));
  EXPECT_TRUE(dispatch_invoke(app, table, call_with(0, e)));
  EXPECT_EQ(e.get_future().get().text, "busy");
  release.set_value();
  EXPECT_EQ(a.get_future().get().kind, Answer::Kind::json);
  c.get_future().get();
  d.get_future().get();
  // Everything was given back: a full set fits again. A task's share is
  // given back just after its answer is sent, so the first try may still
  // find it taken; it must fit within a few.
  Answer last = Answer::error("busy");
  for (int i = 0; i < 200 && last.text == "busy"; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::promise<Answer> f;
    EXPECT_TRUE(dispatch_invoke(app, table, call_with(100, f)));
    last = f.get_future().get();
  }
  EXPECT_EQ(last.kind, Answer::Kind::json);
}

TEST(RuntimeTest, NoThreadToGiveRefusesInsteadOfWaitingForever) {
  Runtime rt(RuntimeLimits{.tasks = 8, .task_bytes = 100, .threads = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<std::string> inner;
  ASSERT_TRUE(rt.spawn([&] {
    // The only thread is this task's: its blocking job cannot get one.
    try {
      rt.spawn_blocking([] { return 0; }).get();
      inner.set_value("ran");
    } catch (const std::exception& e) {
      inner.set_value(e.what());
    }
    gate.wait();
  }));
  EXPECT_EQ(inner.get_future().get(), "busy");
  EXPECT_FALSE(rt.spawn([] {}));
  release.set_value();
  // Once the thread is idle again it takes new work.
  std::promise<void> ran;
  for (int i = 0; i < 200 && !rt.spawn([&ran] { ran.set_value(); }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ran.get_future().get();
}

}  // namespace
}  // namespace dorv
