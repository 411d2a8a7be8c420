#include "ai/engine.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "ai/ai_commands.h"
#include "ai/engine_request.h"
#include "engine_fixture.h"
#include "eventually.h"
#include "other_listener.h"
#include "platform/posix/tcp_loopback.h"

namespace dorv::ai {
namespace {

using testing::EngineDesk;
using testing::OtherListener;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Result<std::string> chat(const EngineAddress& a, std::string_view body) {
  platform::ScriptedPlatform plat;
  OpenRequests open;
  auto r = engine_request(plat, open, a, "POST", "/v1/chat/completions",
                          {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, {10s});
  if (!r) return fail(r.error().text);
  return text_of(*r);
}

// The same through the chat job, as the page's command runs it.
Result<std::string> chat_job(App& app, std::string_view body) {
  auto r = ai_chat_job(app, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  if (!r) return fail(r.error().text);
  return text_of(*r);
}

std::string content_of(const Result<std::string>& answer) {
  if (!answer) return "error: " + answer.error().text;
  return nlohmann::json::parse(*answer)["choices"][0]["message"]["content"];
}

// The system's loopback, except that the first free ports it names are
// the test's.
class PortsFirst : public net::Loopback {
 public:
  std::vector<std::uint16_t> ports;
  Result<std::uint16_t> free_port() override {
    if (given_ < ports.size()) return ports[given_++];
    return net::system_loopback().free_port();
  }
  Result<std::unique_ptr<net::Connection>> connect(std::uint16_t port, std::chrono::milliseconds timeout) override {
    return net::system_loopback().connect(port, timeout);
  }

 private:
  std::size_t given_ = 0;
};

std::uint16_t port_of(const nlohmann::json& start) {
  const auto& argv = start["argv"];
  auto at = std::find(argv.begin(), argv.end(), "--port");
  return at == argv.end() ? 0 : static_cast<std::uint16_t>(std::stoi((at + 1)->get<std::string>()));
}

constexpr std::string_view kHello = R"({"messages":[{"role":"user","content":"hello"}]})";

TEST(EngineArgs, InTheEnginesOrderWithTheProjectorLast) {
  auto dir = std::filesystem::temp_directory_path() / "dorv-args-none";
  EXPECT_EQ(engine_args(fs::disk_files(), dir, 4321, "999"),
            (std::vector<std::string>{"-m", (dir / "model.gguf").string(), "--host", "127.0.0.1", "--port", "4321",
                                      "-c", "8192", "--parallel", "1", "-ngl", "999"}));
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
  EXPECT_EQ(s[0]["argv"], engine_args(fs::disk_files(), own, a->port, "999"));
  EXPECT_EQ(s[0]["argv"].back(), (own / kProjectorName).string());
  EXPECT_EQ(s[0]["cwd"], own.string());

  auto answer = chat(*a, kHello);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(nlohmann::json::parse(*answer)["choices"][0]["message"]["content"], "echo: hello");
  EXPECT_EQ(chat({a->child, a->port, "wrong"}, kHello), fail("engine 401"));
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
    EXPECT_EQ(s[0]["argv"][11], "999");
    EXPECT_EQ(s[1]["argv"][11], "0");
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
  stop_ai_server_at_exit(unregistered);  // no state: nothing to do
  stop_ai_server(app);                   // no engine: nothing happens
  make_pack(own);
  ASSERT_TRUE(engine_step(app));
  long pid = starts()[0]["pid"];
  stop_ai_server_at_exit(app);
  plat.processes().wait_for_children(2s);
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

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(EngineDesk, TheKeyGoesInTheEnginesEnvironmentNeverOnItsCommandLine) {
  make_pack(own);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  std::string proc = "/proc/" + std::to_string(starts()[0]["pid"].get<long>());
  EXPECT_EQ(file_text(proc + "/cmdline").find(a->key), std::string::npos);
  EXPECT_EQ(file_text(proc + "/cmdline").find("--api-key"), std::string::npos);
  EXPECT_NE(file_text(proc + "/environ").find(std::string("\0LLAMA_API_KEY=") + a->key + '\0'), std::string::npos);
  // The stand-in takes the key from there only: it holds the engine to it.
  EXPECT_TRUE(chat(*a, kHello));
  EXPECT_EQ(chat({a->child, a->port, "wrong"}, kHello), fail("engine 401"));
}

// Another user may bind the engine's port on any loopback address. Where a
// connection to 127.0.0.1 cannot reach that listener, it does not count:
// the engine starts on that port and chats.
TEST_F(EngineDesk, ListenersThatTheEnginesAddressCannotReachDoNotCount) {
  make_pack(own);
  for (const char* address : {"127.0.0.2", "::1"}) {
    SCOPED_TRACE(address);
    stop_ai_server(app);
    stdfs::remove(log);
    OtherListener beside(address, 0, false);
    ASSERT_TRUE(beside.ok());
    PortsFirst ports;
    ports.ports = {beside.port()};
    plat.loopback_ = &ports;
    auto a = engine_step(app);
    plat.loopback_ = &net::system_loopback();
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(port_of(starts()[0]), beside.port());
    EXPECT_EQ(a->port, beside.port());
    EXPECT_EQ(content_of(chat_job(app, kHello)), "echo: hello");
  }
}

// Another program that holds the engine's port on 127.0.0.1 gets nothing:
// the start ends that engine and moves to another free port, a few times,
// then gives up.
TEST_F(EngineDesk, AStartWhosePortAnotherProgramHoldsMovesToAnotherPort) {
  make_pack(own);
  OtherListener squatter("127.0.0.1", 0, true);
  ASSERT_TRUE(squatter.ok());
  PortsFirst ports;
  ports.ports = {squatter.port()};
  plat.loopback_ = &ports;
  auto a = start_ai_server(app, own, own / kEngineExeName, "999");
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_NE(a->port, squatter.port());
  EXPECT_TRUE(chat({a->child, a->port, a->key}, kHello));
  (void)a->child->terminate();
  // The squatter's one connection carried nothing. (The first engine may be
  // ended before it could log its start.)
  auto received = [&squatter](std::size_t n) {
    (void)test::eventually([&] { return squatter.received().size() >= n; });
    return squatter.received();
  };
  EXPECT_EQ(received(1), std::vector<std::string>{""});

  // Every port it is given is taken: one connection to the squatter for
  // each, and nothing on any of them.
  PortsFirst always;
  always.ports = std::vector<std::uint16_t>(kEnginePortTries, squatter.port());
  plat.loopback_ = &always;
  auto r = start_ai_server(app, own, own / kEngineExeName, "999");
  plat.loopback_ = &net::system_loopback();
  EXPECT_EQ(r, fail(ErrorCode::wrong_peer, kEnginePortTakenText));
  EXPECT_EQ(received(1 + kEnginePortTries), std::vector<std::string>(1 + kEnginePortTries, ""));
  for (long pid : started_pids()) EXPECT_TRUE(gone(pid));
}

// A reused engine that no longer listens, while another program took its
// port: the chat's check finds that program at the other end before
// anything is sent, and a new engine on a new port takes the chat.
TEST_F(EngineDesk, AReusedEngineWhosePortAnotherProgramTookIsReplaced) {
  make_pack(own);
  auto a = engine_step(app);
  ASSERT_TRUE(a) << a.error().text;
  long first = starts()[0]["pid"];
  ::kill(static_cast<pid_t>(first), SIGUSR1);
  auto unlistened = [this] {
    for (auto& l : log_lines())
      if (l.value("event", "") == "unlisten") return true;
    return false;
  };
  ASSERT_TRUE(test::eventually(unlistened));
  OtherListener squatter("127.0.0.1", a->port, true);
  ASSERT_TRUE(squatter.ok());

  EXPECT_EQ(content_of(chat_job(app, kHello)), "echo: hello");
  EXPECT_TRUE(gone(first));
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_NE(port_of(starts()[1]), a->port);
  (void)test::eventually([&] { return !squatter.received().empty(); });
  ASSERT_EQ(squatter.received().size(), 1u);
  EXPECT_EQ(squatter.received()[0], "");  // neither the key nor the chat
}

TEST_F(EngineDesk, TheGiveUpBoundsAStartWhoseEngineDripsItsAnswers) {
  make_pack(own);
  // One health answer alone takes about a minute at this pace.
  ::setenv("STANDIN_DRIP_MS", "400", 1);
  ai->timings.give_up = 4s;
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_step(app), fail(kEngineStartFailedText));
  // Two starts of about the give-up each, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  // A stand-in slowed down by a loaded machine may be ended before it logs.
  EXPECT_LE(starts().size(), 2u);
  for (long pid : started_pids()) EXPECT_TRUE(gone(pid));
}

TEST_F(EngineDesk, TheExitEndsAStartUnderWayAfterAShortWaitAndNoneStartsAfter) {
  make_pack(own);
  ::setenv("STANDIN_LOAD_MS", "600000", 1);  // "Loading model" throughout
  auto step = std::async(std::launch::async, [this] { return engine_step(app); });
  auto health_asked = [this] {
    for (auto& l : log_lines())
      if (l.value("path", "") == "/health") return true;
    return false;
  };
  ASSERT_TRUE(test::eventually(health_asked, 20s));

  auto began = std::chrono::steady_clock::now();
  stop_ai_server_at_exit(app);
  EXPECT_LT(std::chrono::steady_clock::now() - began, kExitWait + 3s);
  EXPECT_TRUE(gone(starts()[0]["pid"]));
  EXPECT_EQ(step.get(), fail(kEngineStartFailedText));
  EXPECT_EQ(engine_step(app), fail(kEngineStartFailedText));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_FALSE(**ai->engine.lock());
}

}  // namespace
}  // namespace dorv::ai
