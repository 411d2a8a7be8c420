/*
 * Tests how dispatch_invoke routes a Call through a CommandTable. Names absent from the table make
 * it return false. at_once bodies answer before it returns, task bodies answer later on the
 * Runtime, and errors or exceptions from either kind become error answers. Each Call's Responder
 * fulfils a std::promise, so the test reads the answer through its future and checks timing with
 * wait_for.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv {
namespace {

// Members initialise in declaration order, so app must stay last: it is built from config,
// platform and runtime.
struct Fixture : ::testing::Test {
  Config config;
  platform::ScriptedPlatform platform{std::filesystem::temp_directory_path() / "dorv-dispatch"};
  Runtime runtime;
  App app{config, platform, runtime};
};

// The responder captures the promise by reference, so the promise must outlive the answer; a
// second answer would make set_value throw std::future_error.
Call make_call(std::string name, std::promise<Answer>& answered) {
  Call c;
  c.command = std::move(name);
  c.payload = Json::object();
  c.respond = Responder([&answered](Answer a) { answered.set_value(std::move(a)); });
  return c;
}

TEST_F(Fixture, UnknownNamesAreLeftUnanswered) {
  CommandTable table = program_commands();
  // Names are matched byte for byte: an upper-case name, a trailing space or an extra letter each
  // make dispatch_invoke return false.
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
  table.add({"now", Runs::at_once, [](App&, const Call&) -> Result<Answer> { return Answer::null(); }});
  table.add({"later", Runs::task, [gate](App&, const Call&) -> Result<Answer> {
               gate.wait();
               return Answer::json(OJson(7));
             }});
  std::promise<Answer> now, later;
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("now", now)));
  // A zero-length wait that finds the future ready shows the answer was set before dispatch_invoke
  // returned.
  EXPECT_EQ(now.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto f = later.get_future();
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("later", later)));
  // The task is blocked on the shared gate, so 50 ms later its answer is still missing although
  // dispatch_invoke already returned true; opening the gate lets it answer the JSON 7.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(f.get().text, "7");
}

// A body's error, at once or as a task, reaches the page as the error
// answer with its text, made UTF-8; a null answer stays an answer.
TEST_F(Fixture, ABodysErrorIsAnsweredWithItsText) {
  CommandTable table;
  table.add({"fails", Runs::at_once, [](App&, const Call&) -> Result<Answer> { return fail("not found"); }});
  table.add({"fails_later", Runs::task,
             [](App&, const Call&) -> Result<Answer> { return fail(ErrorCode::busy, "bad \xff byte"); }});
  table.add({"null", Runs::at_once, [](App&, const Call&) -> Result<Answer> { return Answer::null(); }});
  std::promise<Answer> now, later, null;
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("fails", now)));
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("fails_later", later)));
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("null", null)));
  Answer a = now.get_future().get(), b = later.get_future().get(), c = null.get_future().get();
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, "not found");
  EXPECT_EQ(b.kind, Answer::Kind::error);
  // The invalid 0xff byte comes back as U+FFFD, so the page receives valid UTF-8.
  EXPECT_EQ(b.text, "bad \uFFFD byte");
  EXPECT_EQ(c.kind, Answer::Kind::json);
  EXPECT_EQ(c.text, "null");
}

// A command that throws, at once or as a task, is answered with an error
// and the program goes on.
TEST_F(Fixture, ACommandThatThrowsIsAnsweredWithAnError) {
  CommandTable table;
  table.add({"json", Runs::at_once, [](App&, const Call&) -> Result<Answer> {
               // Parsing "not json" throws inside the body; the answer is an error starting with
               // "internal error: " whose text is valid UTF-8.
               return Answer::json(OJson(nlohmann::json::parse("not json")));
             }});
  // A thrown int carries no message, so the text is exactly "internal error" with no colon.
  table.add({"other", Runs::task, [](App&, const Call&) -> Result<Answer> { throw 42; }});
  std::promise<Answer> json, other;
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("json", json)));
  Answer a = json.get_future().get();
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_TRUE(a.text.starts_with("internal error: ")) << a.text;
  EXPECT_TRUE(is_valid_utf8(a.text));
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("other", other)));
  auto f = other.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Answer b = f.get();
  EXPECT_EQ(b.kind, Answer::Kind::error);
  EXPECT_EQ(b.text, "internal error");
}

TEST(DispatcherTest, TasksTheRuntimeRefusesAreAnsweredBusyAndTheNextOneRuns) {
  Config config;
  platform::ScriptedPlatform platform{std::filesystem::temp_directory_path() / "dorv-dispatch"};
  // One task slot: the first hold keeps it until the gate opens, so the second is answered busy at
  // once instead of waiting.
  Runtime rt(RuntimeLimits{.tasks = 1, .task_bytes = 100, .threads = 8});
  App app{config, platform, rt};
  CommandTable table;
  std::promise<void> release;
  auto gate = release.get_future().share();
  table.add({"hold", Runs::task, [gate](App&, const Call&) -> Result<Answer> {
               gate.wait();
               return Answer::null();
             }});
  std::promise<Answer> a, b;
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("hold", a)));
  EXPECT_TRUE(dispatch_invoke(app, table, make_call("hold", b)));
  EXPECT_EQ(b.get_future().get().text, "busy");
  release.set_value();
  EXPECT_EQ(a.get_future().get().kind, Answer::Kind::json);
  // A task's share is given back just after its answer is sent, so the
  // first try may still find it taken; it must fit within a few.
  Answer last = Answer::error("busy");
  // Up to 200 tries 10 ms apart, about two seconds in all; the first answer other than busy ends
  // the loop.
  for (int i = 0; i < 200 && last.text == "busy"; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::promise<Answer> c;
    EXPECT_TRUE(dispatch_invoke(app, table, make_call("hold", c)));
    last = c.get_future().get();
  }
  EXPECT_EQ(last.kind, Answer::Kind::json);
}

}  // namespace
}  // namespace dorv
