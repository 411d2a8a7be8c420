#include "ai/engine.h"

#include <cstdio>
#include <thread>

#include "ai/ai_folder.h"
#include "ai/engine_request.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/random.h"

namespace dorv::ai {

namespace stdfs = std::filesystem;

namespace {

Result<std::uint16_t> free_port() {
  auto l = net::Listener::open(0, 128);
  if (!l) return fail(l.error());
  return l->port();
}

// Terminates and releases; errors are of no use to anyone here.
void end_engine(platform::ChildProcess child) { (void)child.terminate(); }

}  // namespace

std::vector<std::string> engine_args(fs::FileSystem& files, const stdfs::path& dir, std::uint16_t port,
                                     std::string_view key, std::string_view gpu_layers) {
  std::vector<std::string> a = {
      "-m",         (dir / kModelName).string(),
      "--host",     "127.0.0.1",
      "--port",     std::to_string(port),
      "--api-key",  std::string(key),
      "-c",         "8192",
      "--parallel", "1",
      "-ngl",       std::string(gpu_layers),
  };
  if (is_file(files, dir / kProjectorName)) {
    a.push_back("--mmproj");
    a.push_back((dir / kProjectorName).string());
  }
  return a;
}

Result<std::string> make_engine_key() {
  std::uint64_t v[2];
  if (auto ok = platform::os_random(v, sizeof v); !ok) return fail(ok.error());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(v[0]),
                static_cast<unsigned long long>(v[1]));
  return std::string(text, 32);
}

Result<RunningEngine> start_ai_server(fs::FileSystem& files, const stdfs::path& dir, const stdfs::path& exe,
                                      std::string_view gpu_layers, const EngineTimings& timings) {
  auto port = free_port();
  if (!port) return fail(port.error());
  auto key = make_engine_key();
  if (!key) return fail(key.error());

  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = engine_args(files, dir, *port, *key, gpu_layers);
  spec.working_dir = exe.has_parent_path() ? exe.parent_path() : dir;
  auto child = platform::ChildProcess::start(spec);
  if (!child) return fail(child.error());

  auto began = std::chrono::steady_clock::now();
  for (;;) {
    auto health = engine_request(*port, *key, "GET", "/health", {}, timings.health_timeout);
    if (health) return RunningEngine{std::move(*child), exe, *port, std::move(*key)};
    auto ended = child->has_ended();
    if (!ended || *ended) break;
    if (std::chrono::steady_clock::now() - began > timings.give_up) break;
    std::this_thread::sleep_for(timings.poll);
  }
  end_engine(std::move(*child));
  return fail(kEngineStartFailedText);
}

Result<EngineAddress> engine_step(App& app) {
  Ai& ai = app.state<Ai>();
  auto held = ai.engine.lock();
  if (!held) return fail(ErrorCode::busy, "busy");
  // Engines terminated earlier have ended by now: reap them.
  platform::reap_children();
  auto& engine = **held;

  std::optional<stdfs::path> exe_now;
  auto& files = app.platform().files();
  if (auto current = find_ai_dir(app)) exe_now = engine_exe_path(files, *current);

  if (engine) {
    auto ended = engine->child.has_ended();
    bool same_exe = !exe_now || *exe_now == engine->exe;
    if (ended && !*ended && same_exe) return EngineAddress{engine->port, engine->key};
    end_engine(std::move(engine->child));
    engine.reset();
  }

  auto dir = find_ai_dir(app);
  if (!dir) return fail("no folder");
  stdfs::path exe = engine_exe_path(files, *dir);
  if (!is_ai_folder(files, *dir)) return fail("no local AI");

  auto started = start_ai_server(files, *dir, exe, "999", ai.timings);
  if (!started) started = start_ai_server(files, *dir, exe, "0", ai.timings);
  if (!started) return fail(started.error());
  engine = std::move(*started);
  return EngineAddress{engine->port, engine->key};
}

void stop_ai_server(App& app) {
  Ai* ai = app.find_state<Ai>();
  if (!ai) return;
  auto held = ai->engine.lock();
  if (!held) return;
  auto& engine = **held;
  if (!engine) return;
  end_engine(std::move(engine->child));
  engine.reset();
}

}  // namespace dorv::ai
