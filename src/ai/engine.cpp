#include "ai/engine.h"

#include <algorithm>
#include <cstdio>

#include "ai/ai_folder.h"
#include "ai/engine_request.h"
#include "platform/platform.h"
#include "platform/random.h"

namespace dorv::ai {

namespace stdfs = std::filesystem;

namespace {

using platform::PortListener;

// Terminates and releases; errors are of no use to anyone here.
void end_engine(std::shared_ptr<platform::Child> child) {
  if (child) (void)child->terminate();
}

std::chrono::milliseconds left_until(platform::Clock& clock, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// Polls the engine's health until it answers, it ends, or the deadline
// passes. The port was free a moment ago, so anyone may have taken it since:
// a request goes there only once the engine's own socket is the only one
// that listens on it.
Result<void> wait_until_healthy(platform::Platform& plat, platform::Child& child, std::uint16_t port,
                                const std::string& key, const EngineTimings& timings,
                                std::chrono::steady_clock::time_point deadline) {
  auto& clock = plat.clock();
  for (;;) {
    auto listener = plat.processes().port_listener(child, port);
    if (!listener) return fail(listener.error());
    if (*listener == PortListener::other) return fail(kEnginePortTakenText);
    if (*listener == PortListener::child) {
      auto wait = std::min(timings.health_timeout, left_until(clock, deadline));
      if (engine_request(plat, port, key, "GET", "/health", {}, wait)) return {};
    }
    auto ended = child.has_ended();
    if (!ended || *ended) return fail(kEngineStartFailedText);
    auto left = left_until(clock, deadline);
    if (left.count() == 0) return fail(kEngineStartFailedText);
    clock.sleep_for(std::min(timings.poll, left));
  }
}

}  // namespace

std::vector<std::string> engine_args(fs::FileSystem& files, const stdfs::path& dir, std::uint16_t port,
                                     std::string_view gpu_layers) {
  std::vector<std::string> a = {
      "-m",         (dir / kModelName).string(),
      "--host",     "127.0.0.1",
      "--port",     std::to_string(port),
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

Result<RunningEngine> start_ai_server(App& app, const stdfs::path& dir, const stdfs::path& exe,
                                      std::string_view gpu_layers) {
  Ai& ai = app.state<Ai>();
  auto& plat = app.platform();
  const auto deadline = plat.clock().now() + ai.timings.give_up;
  if (ai.starting.closed()) return fail(kEngineStartFailedText);
  auto port = plat.loopback().free_port();
  if (!port) return fail(port.error());
  auto key = make_engine_key();
  if (!key) return fail(key.error());

  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = engine_args(plat.files(), dir, *port, gpu_layers);
  spec.working_dir = exe.has_parent_path() ? exe.parent_path() : dir;
  spec.env = {{kEngineKeyVariable, *key}};
  auto started = plat.processes().start(spec);
  if (!started) return fail(started.error());
  std::shared_ptr<platform::Child> child = std::move(*started);
  if (!ai.starting.hold(child)) {
    end_engine(std::move(child));
    return fail(kEngineStartFailedText);
  }
  auto healthy = wait_until_healthy(plat, *child, *port, *key, ai.timings, deadline);
  ai.starting.release();
  if (!healthy) {
    end_engine(std::move(child));
    return fail(healthy.error());
  }
  return RunningEngine{std::move(child), exe, *port, std::move(*key)};
}

Result<EngineAddress> engine_step(App& app) {
  Ai& ai = app.state<Ai>();
  auto held = ai.engine.lock();
  if (!held) return fail(ErrorCode::busy, "busy");
  // Engines terminated earlier have ended by now: reap them.
  app.platform().processes().reap_children();
  auto& engine = **held;

  std::optional<stdfs::path> exe_now;
  auto& files = app.platform().files();
  if (auto current = find_ai_dir(app)) exe_now = engine_exe_path(files, *current);

  if (engine) {
    auto ended = engine->child->has_ended();
    bool same_exe = !exe_now || *exe_now == engine->exe;
    if (ended && !*ended && same_exe) return EngineAddress{engine->port, engine->key};
    end_engine(std::move(engine->child));
    engine.reset();
  }

  auto dir = find_ai_dir(app);
  if (!dir) return fail("no folder");
  stdfs::path exe = engine_exe_path(files, *dir);
  if (!is_ai_folder(files, *dir)) return fail("no local AI");

  auto started = start_ai_server(app, *dir, exe, "999");
  if (!started) started = start_ai_server(app, *dir, exe, "0");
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

void stop_ai_server_at_exit(App& app) {
  Ai* ai = app.find_state<Ai>();
  if (!ai) return;
  // The start's process ends now; the start then gives up at its next look
  // and lets go of the lock.
  ai->starting.close();
  auto held = ai->engine.lock_within(kExitWait);
  if (!held) return;
  auto& engine = **held;
  if (!engine) return;
  end_engine(std::move(engine->child));
  engine.reset();
}

void allow_ai_server_again(App& app) {
  if (Ai* ai = app.find_state<Ai>()) ai->starting.reopen();
}

}  // namespace dorv::ai
