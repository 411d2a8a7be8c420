// The page channel's rules, the same for every transport: who may call,
// that every call is answered exactly once, what a call's text parses to,
// and what each transport replies.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>

#include "platform/channel/answering.h"
#include "platform/channel/call_parts.h"
#include "platform/channel/routing.h"

namespace dorv::platform {
namespace {

// A stand-in for the main loop: work posted to it waits until it runs.
struct MainLoop {
  std::deque<std::function<void()>> queued;
  void run() {
    while (!queued.empty()) {
      auto fn = std::move(queued.front());
      queued.pop_front();
      fn();
    }
  }
};

struct ChannelTest : ::testing::Test {
  MainLoop loop;
  std::vector<Answer> answers;
  std::shared_ptr<PendingAnswer> pending() {
    return std::make_shared<PendingAnswer>([this](Answer a) { answers.push_back(std::move(a)); },
                                           [this](std::function<void()> fn) { loop.queued.push_back(std::move(fn)); });
  }
  Call call(std::string command) {
    Call c;
    c.command = std::move(command);
    c.payload = Json::object();
    return c;
  }
  std::vector<std::string> texts() {
    loop.run();
    std::vector<std::string> out;
    for (const auto& a : answers) out.push_back(a.text);
    return out;
  }
};

TEST_F(ChannelTest, EveryCallIsAnsweredOnceOnTheMainLoop) {
  // From another thread: the answer waits for the main loop.
  auto p = pending();
  std::thread([p] { p->answer(Answer::json(OJson(1))); }).join();
  EXPECT_TRUE(answers.empty());
  p->answer(Answer::error("late"));  // a second answer is ignored
  EXPECT_EQ(texts(), std::vector<std::string>{"1"});

  // Dropped without an answer: the page still hears of it.
  answers.clear();
  pending().reset();
  EXPECT_EQ(texts(), std::vector<std::string>{"the call was dropped"});
}

TEST_F(ChannelTest, AdmissionComesFirstAndRefusesWithItsText) {
  Caller caller{"https://other.example", "main", "dorv_folder"};
  // No admission rule: nobody is admitted.
  auto p = pending();
  EXPECT_FALSE(admitted(IpcHooks{}, caller, *p));
  p.reset();
  IpcHooks hooks;
  hooks.admit = [](const Caller& c) -> std::optional<std::string> {
    if (c.origin == "https://dorv.example") return std::nullopt;
    return "Command " + c.command + " not allowed by ACL";
  };
  p = pending();
  EXPECT_FALSE(admitted(hooks, caller, *p));
  p.reset();
  caller.origin = "https://dorv.example";
  p = pending();
  EXPECT_TRUE(admitted(hooks, caller, *p));
  p.reset();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Command dorv_folder not allowed by ACL",
                                               "Command dorv_folder not allowed by ACL", "the call was dropped"}));
}

TEST_F(ChannelTest, HandedOverCallsAreAnsweredByTheProgramOrAsUnknown) {
  std::optional<Call> kept;
  IpcHooks hooks;
  hooks.deliver = [&](Call&& c) {
    if (c.command == "dorv_missing") return false;
    if (c.command == "dorv_folder")
      c.respond(Answer::json(OJson("/w")));
    else
      kept = std::move(c);  // held by a command that has not answered yet
    return true;
  };
  hand_over(hooks, call("dorv_folder"), pending());
  hand_over(hooks, call("dorv_missing"), pending());
  hand_over(IpcHooks{}, call("dorv_list"), pending());
  hand_over(hooks, call("dorv_read"), pending());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"\"/w\"", "Command dorv_missing not found", "Command dorv_list not found"}));
  // The command drops the call without answering: its responder answers.
  kept.reset();
  EXPECT_EQ(texts().back(), "the call was dropped");
  EXPECT_EQ(answers.size(), 4u);
}

TEST(CallParts, PayloadsAndHeaders) {
  EXPECT_EQ(*payload_from_json(""), Json::object());
  EXPECT_EQ(*payload_from_json(R"({"dir":"a"})"), (Json{{"dir", "a"}}));
  EXPECT_EQ(*payload_from_json("null"), Json());
  for (const char* bad : {"{", "{\"dir\": ", "[1,]", "\xFF"})
    EXPECT_EQ(payload_from_json(bad).error().text, "invalid JSON payload") << bad;
  // Named keys are short; a payload past the bound is refused unread.
  std::string big = R"({"dir":")" + std::string(kJsonPayloadLimit, 'a') + R"("})";
  EXPECT_EQ(payload_from_json(big).error().text, "payload too large");
  std::string fits = R"({"dir":")" + std::string(kJsonPayloadLimit - 10, 'a') + R"("})";
  EXPECT_TRUE(payload_from_json(fits).has_value());

  Headers h;
  add_headers_from_json(R"({"x-dorv-path":"a%2Fb","x-dorv-at":0,"X-Dorv-Last":"1"})", h);
  add_headers_from_json("not json", h);
  add_headers_from_json(R"(["x-dorv-n"])", h);
  ASSERT_EQ(h.items().size(), 2u);  // only string members count
  EXPECT_EQ(*h.find("x-dorv-path"), "a%2Fb");
  EXPECT_EQ(*h.find("x-dorv-last"), "1");
}

TEST(Answering, AnswerBytesPastThePagesBudgetAreBusy) {
  AnswerBytesBudget budget(10);
  EXPECT_EQ(within_budget(Answer::raw(Bytes(10)), budget).kind, Answer::Kind::bytes);
  budget.add(6);
  EXPECT_EQ(within_budget(Answer::raw(Bytes(5)), budget).text, "busy");
  EXPECT_EQ(within_budget(Answer::raw(Bytes(4)), budget).kind, Answer::Kind::bytes);
  // JSON, errors and empty bytes take nothing from it.
  budget.add(4);
  EXPECT_EQ(within_budget(Answer::raw(Bytes()), budget).kind, Answer::Kind::bytes);
  EXPECT_EQ(within_budget(Answer::json(OJson(1)), budget).text, "1");
  // A page reports more read than it was given: nothing wraps around.
  budget.release(100);
  EXPECT_EQ(budget.waiting(), 0u);
  budget.add(10);
  budget.reset();
  EXPECT_EQ(within_budget(Answer::raw(Bytes(10)), budget).kind, Answer::Kind::bytes);
}

}  // namespace
}  // namespace dorv::platform
