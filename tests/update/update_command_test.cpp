/*
 * Tests the dorv_update command through update_status, which answers the update state as JSON. It
 * starts a check or install task only for the exact actions check and install. The shared busy
 * flag stays set while a task works. To act as the start-up flow, a test sets busy or the status
 * fields by hand, and it waits for busy to clear before reading the end state. The fixture's
 * update site records its requests and offers versions.
 */
#include "update/update_command.h"

#include <future>

#include "update_fixture.h"

namespace dorv::update {
namespace {

using namespace testing;

struct CommandTest : UpdateFixture {
  // Polls busy every 10 ms for up to about 10 seconds, and fails the test if a task is still
  // running.
  void wait_idle() {
    for (int i = 0; i < 1000 && upd->busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(upd->busy.load());
  }
};

TEST_F(CommandTest, TheFirstPollIsIdleAndOnlyCheckAndInstallStartWork) {
  EXPECT_EQ(update_status(app, "status").dump(),
            R"({"state":"idle","current":"1.0.0","version":"","notes":"","done":0,"total":0,"error":""})");
  // Actions are matched exactly, so those in another case, empty or with a trailing space start
  // nothing and send no request.
  for (const char* action : {"Check", "INSTALL", "", "check "}) {
    EXPECT_EQ(update_status(app, action)["state"], "idle") << action;
    EXPECT_FALSE(upd->busy.load());
  }
  EXPECT_TRUE(site->requests().empty());
}

TEST_F(CommandTest, CheckAnswersCheckingAtOnceAndThePollsFollowTheTask) {
  offer("1.1.0");
  EXPECT_EQ(update_status(app, "check")["state"], "checking");
  wait_idle();
  auto j = update_status(app, "status");
  EXPECT_EQ(
      j.dump(),
      R"({"state":"ready","current":"1.0.0","version":"1.1.0","notes":"Notes of 1.1.0","done":0,"total":0,"error":""})");
  EXPECT_TRUE(platform.installer_.installed().empty());
  // From "ready" a check reports "ready" but starts one.
  EXPECT_EQ(update_status(app, "check")["state"], "ready");
  wait_idle();
  // Each of the two checks made one request to the site.
  EXPECT_EQ(site->requests().size(), 2u);
}

TEST_F(CommandTest, ABusyFlowStartsNothingAndABrokenLockAnswersEmpty) {
  upd->busy = true;  // the start-up flow's dialog is open
  {
    auto s = upd->status.lock();
    (*s)->state = "ready";
  }
  // While busy is set, install only reports the current state.
  EXPECT_EQ(update_status(app, "install")["state"], "ready");
  {
    auto s = upd->status.lock();
    (*s)->state = "error";
    (*s)->error = "old";
  }
  // check answers checking at once and keeps the older error text, yet starts no task as long as
  // busy is set.
  auto j = update_status(app, "check");
  EXPECT_EQ(j["state"], "checking");
  EXPECT_EQ(j["error"], "old");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(site->requests().empty());
  EXPECT_TRUE(upd->busy.load());

  upd->busy = false;
  // With the status lock broken, status answers the idle defaults.
  upd->status.break_lock();
  endpoint_answers(204, "");
  EXPECT_EQ(update_status(app, "status").dump(),
            R"({"state":"idle","current":"1.0.0","version":"","notes":"","done":0,"total":0,"error":""})");
  EXPECT_EQ(update_status(app, "check")["state"], "checking");
  wait_idle();
  EXPECT_EQ(site->requests().size(), 1u);  // the task ran though it could write nothing
}

// The runtime refuses a task at 16 in flight; busy must not stay set, or no
// later check would ever start.
TEST_F(CommandTest, ATaskTheRuntimeRefusesLeavesBusyClear) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  int held = 0;
  while (runtime.spawn([gate] { gate.wait(); })) ++held;
  ASSERT_EQ(held, 16);
  update_status(app, "check");
  EXPECT_FALSE(upd->busy.load());
  release.set_value();
  endpoint_answers(204, "");
  // Retries an empty spawn until the opened gate frees a slot, so that the next check is not
  // refused as well.
  for (int i = 0; i < 500 && !runtime.spawn([] {}); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(update_status(app, "check")["state"], "checking");
  wait_idle();
  // After the site answers 204, the check ends in state none.
  EXPECT_EQ(status().state, "none");
}

// A system text in another encoding ("Permission non accordée" in
// ISO-8859-1) is answered as valid UTF-8, not thrown out of the command.
TEST_F(CommandTest, TextsThatAreNotUtf8AreAnsweredAsUtf8) {
  {
    auto s = upd->status.lock();
    (*s)->state = "error";
    (*s)->error =
        "Permission non accord\xe9"
        "e (os error 13)";
    (*s)->notes = "caf\xe9";
  }
  std::string text;
  // The command's JSON must dump without throwing; each invalid byte comes back as U+FFFD, the
  // three bytes EF BF BD.
  ASSERT_NO_THROW(text = update_status(app, "status").dump());
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["error"],
            "Permission non accord\xEF\xBF\xBD"
            "e (os error 13)");
  EXPECT_EQ(j["notes"], "caf\xEF\xBF\xBD");
}

TEST_F(CommandTest, InstallDownloadsAndRestartsWithoutADialog) {
  // The offered package is 50000 bytes, so done and total both end at that size.
  offer("1.2.0", 50000);
  EXPECT_EQ(update_status(app, "install")["state"], "checking");
  wait_idle();
  EXPECT_EQ(platform.installer_.installed().size(), 1u);
  EXPECT_EQ(platform.installer_.restarts(), 1);
  EXPECT_TRUE(platform.dialogs_.messages().empty());
  auto j = update_status(app, "status");
  EXPECT_EQ(j["done"], 50000);
  EXPECT_EQ(j["total"], 50000);
}

TEST_F(CommandTest, TheDispatcherRefusesACallWithoutAnAction) {
  CommandTable table;
  add_update_command(table);
  Call call;
  call.command = "dorv_update";
  call.payload = Json::object();
  // page_answer turns the body's result into what the page receives; a payload without an action
  // fails argument checking with this exact text.
  Answer a = page_answer(table.find("dorv_update")->body(app, call));
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, "invalid args `action` for command `dorv_update`: command dorv_update missing required key action");
  // The command is registered to run at once.
  EXPECT_EQ(table.find("dorv_update")->runs, Runs::at_once);
}

}  // namespace
}  // namespace dorv::update
