#include "ai/engine.h"

#include <signal.h>

#include <future>

#include "ai/ai_commands.h"
#include "ai/engine_request.h"
#include "engine_fixture.h"
#include "platform/process.h"

namespace dorv::ai {
namespace {

using testing::EngineDesk;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Result<std::string> chat(const EngineAddress& a, std::string_view body) {
  auto r = engine_request(a.port, a.key, "POST", "/v1/chat/completions",
                          {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 10s);
  if (!r) return fail(r.error().text);
  return text_of(*r);
}

constexpr std::string_view kHello = R"({"messages":[{"role":"user","content":"hello"}]})";

TEST(EngineArgs, InTheEnginesOrderWithTheProjectorLast) {
  auto dir = std::filesystem::temp_directory_path() / "dorv-args-none";
  EXPECT_EQ(engine_args(fs::disk_files(), dir, 4321, "k", "999"),
            (std::vector<std::string>{"-m", (dir / "model.gguf").string(), "--host", "127.0.0.1", "--port", "4321",
                                      "--api-key", "k", "-c", "8192", "--parallel", "1", "-ngl", "999"}));
  auto key = make_engine_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*key, *make_engine_key());
}

TEST_F(EngineDesk, FirstChatStartsTheEngineOnTheGpuThenReusesIt) {
  make_pack(own);
  put(own / kProjectorName, "GGUF projector");
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["argv"], engine_args(fs::disk_files(), own, a->port, a->key, "999"));
  EXPECT_EQ(s[0]["argv"].back(), (own / kProjectorName).string());
  EXPECT_EQ(s[0]["cwd"], own.string());

  auto answer = chat(*a, kHello);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(nlohmann::json::parse(*answer)["choices"][0]["message"]["content"], "echo: hello");
  EXPECT_EQ(chat({a->port, "wrong"}, kHello), fail("engine 401"));
  EXPECT_EQ(chat(*a, "not json"), fail("engine 500"));

  auto again = engine_step(app);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, a->port);
  EXPECT_EQ(again->key, a->key);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(EngineDesk, GpuThatCannotTakeTheModelFallsBackToNoGpuLayers) {
  for (const char* how : {"exit", "unhealthy"}) {
    SCOPED_TRACE(how);
    stdfs::remove(log);
    stop_ai_server(app);
    make_pack(own);
    ::setenv("STANDIN_GPU", how, 1);
    ai->timings.give_up = std::string_view(how) == "unhealthy" ? 8s : 30s;
    auto a = engine_step(app);
    ASSERT_TRUE(a) << a.error().text;
    auto s = starts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["argv"][13], "999");
    EXPECT_EQ(s[1]["argv"][13], "0");
    EXPECT_TRUE(gone(s[0]["pid"]));  // terminated before the second start
    EXPECT_TRUE(alive(s[1]["pid"]));
    EXPECT_TRUE(chat(*a, kHello));
  }
}

TEST_F(EngineDesk, AnEngineEndedFromOutsideIsStartedAnewWithANewPortAndKey) {
  make_pack(own);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  long first = starts()[0]["pid"];
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(gone(first));
  auto b = engine_step(app);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_NE(b->key, a->key);
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_TRUE(chat(*b, kHello));
}

TEST_F(EngineDesk, ANewEngineExecutableRestartsTheEngine) {
  make_pack(own);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  long first = starts()[0]["pid"];
  put_engine(own / "e-0123456789ab" / kEngineExeName);
  put(own / kEngineMarkerName, "e-0123456789ab\r\n");
  auto b = engine_step(app);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_TRUE(gone(first));
  auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1]["cwd"], (own / "e-0123456789ab").string());
  // A new model under the same executable does not restart it.
  put(own / kModelName, "GGUF another model");
  auto c = engine_step(app);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key, b->key);
}

TEST_F(EngineDesk, AFolderRemovedWhileTheEngineRunsKeepsTheEngine) {
  make_pack(own);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  stdfs::remove_all(own);
  auto b = engine_step(app);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(b->key, a->key);
  EXPECT_TRUE(chat(*b, kHello));
}

TEST_F(EngineDesk, SiblingsEngineIsUsedAndSwitchingToTheOwnRestarts) {
  auto sibling = *plat.folders_.data_home / "com.quorvelbuild.dorvpdf" / "ai";
  make_pack(sibling);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(starts()[0]["cwd"], sibling.string());
  make_pack(own);
  auto b = engine_step(app);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts()[1]["cwd"], own.string());
}

TEST_F(EngineDesk, StepErrors) {
  EXPECT_EQ(engine_step(app), fail("no local AI"));
  put(own / kModelName, "GGUF");
  EXPECT_EQ(engine_step(app), fail("no local AI"));
  // A model the engine cannot read ends both starts.
  make_pack(own);
  put(own / kModelName, "not a model");
  EXPECT_EQ(engine_step(app), fail(kEngineStartFailedText));
  EXPECT_EQ(starts().size(), 2u);
  for (long pid : started_pids()) EXPECT_TRUE(gone(pid));
  // An engine that cannot be run: the system's text of the second start.
  put(own / kModelName, "GGUF");
  ::chmod((own / kEngineExeName).c_str(), 0644);
  EXPECT_EQ(engine_step(app), fail(ErrorCode::io, "Permission denied (os error 13)"));

  ai->engine.break_lock();
  EXPECT_EQ(engine_step(app), fail(ErrorCode::busy, "busy"));
  stop_ai_server(app);  // does nothing, reports nothing

  plat.folders_.data_home.reset();
  Ai fresh;
  App bare(config, plat, runtime);
  bare.manage(std::make_shared<Ai>());
  EXPECT_EQ(engine_step(bare), fail("no folder"));
}

TEST_F(EngineDesk, StopAtExitLeavesNoEngineBehind) {
  App unregistered(config, plat, runtime);
  stop_ai_server(unregistered);  // no state: nothing to do
  stop_ai_server(app);           // no engine: nothing happens
  make_pack(own);
  ASSERT_TRUE(engine_step(app));
  long pid = starts()[0]["pid"];
  stop_ai_server(app);
  platform::wait_for_children(2s);
  EXPECT_FALSE(stdfs::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(**ai->engine.lock());
}

TEST_F(EngineDesk, ImportStopsTheEngineAndCopiesTheTopLevelFiles) {
  auto pack = root / "picked" / "ai";
  make_pack(pack);
  put(pack / kProjectorName, "GGUF projector");
  put(pack / "e-aaaaaaaaaaaa" / kEngineExeName, "engine in a folder");
  put(pack / "notes" / "x.txt", "a subfolder");
  stdfs::create_symlink(pack / kModelName, pack / "link.gguf");

  // Not an AI folder: the engine keeps running.
  make_pack(own);
  ASSERT_TRUE(engine_step(app));
  long pid = starts()[0]["pid"];
  plat.dialogs_.answer_path(root / "picked" / "notes");
  EXPECT_EQ(import_ai_folder(app, own), fail("not the ai folder"));
  EXPECT_TRUE(alive(pid));
  // Cancelled: nothing happens.
  EXPECT_TRUE(import_ai_folder(app, own));
  EXPECT_TRUE(alive(pid));

  // The data folder that holds "ai" is picked: that folder is imported.
  plat.dialogs_.answer_path(root / "picked");
  ASSERT_TRUE(import_ai_folder(app, own));
  EXPECT_TRUE(gone(pid));
  EXPECT_FALSE(**ai->engine.lock());
  std::vector<std::string> names;
  for (auto& e : stdfs::directory_iterator(own)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kEngineExeName, "mmproj.gguf", "model.gguf"}));
  EXPECT_EQ(plat.dialogs_.folder_titles(),
            (std::vector<std::string>{"DORV Model \u00b7 ai", "DORV Model \u00b7 ai", "DORV Model \u00b7 ai"}));
  // The copied engine runs.
  EXPECT_TRUE(engine_step(app));
}

TEST_F(EngineDesk, AnImportWaitsForAStartUnderWayAndStopsWhatItStarted) {
  make_pack(own);
  auto pack = root / "other";
  make_pack(pack);
  // The engine answers "Loading model" for a while: the start waits through it.
  ::setenv("STANDIN_LOAD_MS", "700", 1);
  auto chat_step = std::async(std::launch::async, [this] { return engine_step(app); });
  while (starts().empty()) std::this_thread::sleep_for(5ms);
  plat.dialogs_.answer_path(pack);
  ASSERT_TRUE(import_ai_folder(app, own));
  auto step = chat_step.get();
  ASSERT_TRUE(step) << step.error().text;
  EXPECT_FALSE(**ai->engine.lock());
  EXPECT_TRUE(gone(starts()[0]["pid"]));
  int loading = 0;
  for (auto& l : log_lines()) loading += l.value("path", "") == "/health";
  EXPECT_GE(loading, 2);
}

}  // namespace
}  // namespace dorv::ai
