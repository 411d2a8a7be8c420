#pragma once
// A scripted desktop with AI folders whose engine is the stand-in for
// llama.cpp's server (tests/support/engine_standin.py), and readers for what
// the stand-in logs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_folder.h"
#include "ai/ai_state.h"
#include "base/app.h"
#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"
#include "scripted_desk.h"

namespace dorv::ai::testing {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class EngineDesk : public ::testing::Test, protected test::ScriptedDesk {
 protected:
  stdfs::path root = tmp.path();
  std::shared_ptr<Ai> ai = std::make_shared<Ai>();
  stdfs::path log = root / "engine.log";
  stdfs::path own = *plat.folders_.data_home / "com.quorvelbuild.dorvmodel" / "ai";

  EngineDesk() : ScriptedDesk("dorv-engine-") {
    ai->timings.poll = 50ms;
    // Generous for a loaded machine; a test of an engine that never turns
    // healthy shortens it.
    ai->timings.give_up = 30s;
    app.manage(ai);
    ::setenv("STANDIN_LOG", log.c_str(), 1);
    ::unsetenv("STANDIN_GPU");
    ::unsetenv("STANDIN_LOAD_MS");
    ::unsetenv("STANDIN_LISTEN");
    ::unsetenv("STANDIN_DRIP_MS");
  }
  ~EngineDesk() override {
    if (auto held = ai->engine.lock(); held && **held) (void)(**held)->child->terminate();
    for (long pid : started_pids()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  static void put(const stdfs::path& p, std::string_view text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The stand-in as the engine executable at that path.
  static void put_engine(const stdfs::path& exe) {
    stdfs::create_directories(exe.parent_path());
    stdfs::copy_file(DORV_TEST_SUPPORT "/engine_standin.py", exe, stdfs::copy_options::overwrite_existing);
    ::chmod(exe.c_str(), 0755);
  }
  static void make_pack(const stdfs::path& dir) {
    put_engine(dir / kEngineExeName);
    put(dir / kModelName, "GGUF model");
  }

  std::vector<nlohmann::json> log_lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    for (auto& l : log_lines())
      if (l.value("event", "") == "start") out.push_back(l);
    return out;
  }
  // Waits until the stand-in has logged that many starts.
  std::vector<nlohmann::json> await_starts(std::size_t n = 1, std::chrono::milliseconds limit = 20s) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (starts().size() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return starts();
  }
  std::vector<long> started_pids() const {
    std::vector<long> out;
    for (auto& s : starts()) out.push_back(s["pid"].get<long>());
    return out;
  }
  // Present and not a zombie.
  static bool alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }
  // Ended for good. For a child of this process that is not reaped yet,
  // only once it can be reaped: a killed engine with threads shows its
  // leader as a zombie while the other threads are still on their way out,
  // and until they are, the program rightly still sees it running.
  static bool ended(long pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    return !alive(pid);  // not ours, or reaped already
  }
  static bool gone(long pid, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!ended(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return ended(pid);
  }
};

}  // namespace dorv::ai::testing
