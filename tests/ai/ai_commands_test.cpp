/*
 * Checks the AI command table that add_ai_commands fills: which commands run at once and which as
 * tasks, the readiness record, the chat body limits, relaying a chat to the engine, and importing
 * a pack through the folder dialog. Each test calls a command by name with a payload and reads the
 * answer as text.
 */
#include "ai/ai_commands.h"

#include "engine_fixture.h"

namespace dorv::ai {
namespace {

using testing::EngineDesk;

class AiCommands : public EngineDesk {
 protected:
  CommandTable table = [] {
    CommandTable t;
    add_ai_commands(t);
    return t;
  }();

  // Looks the command up by name, runs its body against the desk's app, and turns the result into
  // a page answer through page_answer.
  Answer call(std::string command, Payload payload = Json::object()) {
    Call c{std::move(command), std::move(payload), {}, {}};
    return page_answer(table.find(c.command)->body(app, c));
  }
  // A bytes answer is read back as text, so the tests can compare it with strings or parse it as
  // JSON.
  static std::string text_of(const Answer& a) {
    return a.kind == Answer::Kind::bytes ? std::string(a.bytes.begin(), a.bytes.end()) : a.text;
  }
};

TEST_F(AiCommands, RunAtOnceOrAsTasks) {
  EXPECT_EQ(table.find("dorv_ai_ready")->runs, Runs::at_once);
  EXPECT_EQ(table.find("dorv_ai_add")->runs, Runs::task);
  EXPECT_EQ(table.find("dorv_ai")->runs, Runs::task);
}

// Ready needs the engine executable and the model, which make_pack writes; vision also needs the
// projector file next to them.
TEST_F(AiCommands, ReadinessRecord) {
  EXPECT_EQ(call("dorv_ai_ready").text, R"({"ready":false,"vision":false})");
  make_pack(own);
  EXPECT_EQ(call("dorv_ai_ready").text, R"({"ready":true,"vision":false})");
  put(own / kProjectorName, "GGUF");
  EXPECT_EQ(call("dorv_ai_ready").text, R"({"ready":true,"vision":true})");
  // A cancelled import answers the readiness record too.
  EXPECT_EQ(call("dorv_ai_add").text, R"({"ready":true,"vision":true})");
}

TEST_F(AiCommands, ChatBodyRules) {
  // A chat body must be raw bytes of size 1 to kMaxChatBody; a JSON payload is rejected before the
  // size is checked.
  EXPECT_EQ(call("dorv_ai", Json{{"messages", Json::array()}}).text, "raw body expected");
  EXPECT_EQ(call("dorv_ai", Bytes{}).text, "bad size");
  EXPECT_EQ(call("dorv_ai", Bytes(kMaxChatBody + 1, ' ')).text, "bad size");
  auto none = call("dorv_ai", Bytes{'{', '}'});
  EXPECT_EQ(none.kind, Answer::Kind::error);
  EXPECT_EQ(none.text, "no local AI");
}

TEST_F(AiCommands, TheLargestBodyIsRelayedUnchanged) {
  make_pack(own);
  const std::string head = R"({"messages":[{"role":"user","content":")", tail = "\"}]}";
  // The content is sized so that the whole body is exactly kMaxChatBody bytes, and its last byte
  // differs from the rest, so a relay that cut the body short would fail the echo check.
  std::string content(kMaxChatBody - head.size() - tail.size(), 'a');
  content.back() = 'z';
  std::string body = head + content + tail;
  ASSERT_EQ(body.size(), kMaxChatBody);
  auto a = call("dorv_ai", Bytes(body.begin(), body.end()));
  ASSERT_EQ(a.kind, Answer::Kind::bytes) << a.text;
  auto j = nlohmann::json::parse(text_of(a));
  EXPECT_EQ(j["choices"][0]["message"]["content"], "echo: " + content);
  EXPECT_EQ(log_lines().back()["length"], kMaxChatBody);
}

TEST_F(AiCommands, NoDataFolder) {
  // Without a local data folder, import fails before any dialog opens, chat fails the same way,
  // and readiness still answers with both flags false.
  plat.folders_.data_home.reset();
  EXPECT_EQ(call("dorv_ai_add").text, "no folder");
  EXPECT_TRUE(plat.dialogs_.folder_titles().empty());
  EXPECT_EQ(call("dorv_ai", Bytes{'{', '}'}).text, "no folder");
  EXPECT_EQ(call("dorv_ai_ready").text, R"({"ready":false,"vision":false})");
}

TEST_F(AiCommands, ImportThroughTheCommandAnswersTheNewReadiness) {
  auto pack = root / "stick" / "ai";
  make_pack(pack);
  put(pack / kProjectorName, "GGUF");
  plat.dialogs_.answer_path(pack);
  EXPECT_EQ(call("dorv_ai_add").text, R"({"ready":true,"vision":true})");
  plat.dialogs_.answer_path(root / "stick" / "nothing");
  EXPECT_EQ(call("dorv_ai_add").text, "not the ai folder");
  // With no product name, the dialog title falls back to the fixed name.
  Config unnamed = config;
  unnamed.product_name.reset();
  EXPECT_EQ(import_dialog_title(unnamed), "DORV \u00b7 ai");
}

}  // namespace
}  // namespace dorv::ai
