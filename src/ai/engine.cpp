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

// Terminates and releases; errors are of no use to anyone here.
void end_engine(std::shared_ptr<platform::Child> child) {
  if (child) (void)child->terminate();
}

std::chrono::milliseconds left_until(platform::Clock& clock, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// Polls the engine's health until it answers, it ends, or the deadline
// passes. The port was free a moment ago, so anyone may have taken it
// since: every request checks that its connection reached the engine before
// it sends anything, and a connection that reached anyone else ends the
// wait with kEnginePortTakenText (code wrong_peer).
Result<void> wait_until_healthy(platform::Platform& plat, OpenRequests& open, const EngineAddress& engine,
                                const EngineTimings& timings, std::chrono::steady_clock::time_point deadline) {
  auto& clock = plat.clock();
  for (;;) {
    auto health = engine_request(plat, open, engine, "GET", "/health", {}, {timings.health_timeout, deadline});
    if (health) return {};
    if (health.error().is(ErrorCode::wrong_peer)) return fail(health.error());
    auto ended = engine.child->has_ended();
    if (!ended || *ended) return fail(kEngineStartFailedText);
    auto left = left_until(clock, deadline);
    if (left.count() == 0) return fail(kEngineStartFailedText);
    clock.sleep_for(std::min(timings.poll, left));
  }
}

// One engine process on a port that was free a moment ago, with a new key;
// its process is ended again when it does not turn healthy.
Result<RunningEngine> start_on_a_free_port(App& app, const stdfs::path& dir, const stdfs::path& exe,
                                           std::string_view gpu_layers,
                                           std::chrono::steady_clock::time_point deadline) {
  Ai& ai = app.state<Ai>();
  auto& plat = app.platform();
  TRY(port, plat.loopback().free_port());
  TRY(key, make_engine_key());

  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = engine_args(plat.files(), dir, *port, gpu_layers);
  spec.working_dir = exe.has_parent_path() ? exe.parent_path() : dir;
  spec.env = {{kEngineKeyVariable, *key}};
  TRY(started, plat.processes().start(spec));
  std::shared_ptr<platform::Child> child = std::move(*started);
  if (!ai.starting.hold(child)) {
    end_engine(std::move(child));
    return fail(kEngineStartFailedText);
  }
  EngineAddress address{child, *port, *key};
  auto healthy = wait_until_healthy(plat, ai.requests, address, ai.timings, deadline);
  ai.starting.release();
  if (!healthy) {
    end_engine(std::move(child));
    return fail(healthy.error());
  }
  return RunningEngine{std::move(child), exe, *port, std::move(*key)};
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
  TRY(drawn, platform::os_random(v, sizeof v));
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(v[0]),
                static_cast<unsigned long long>(v[1]));
  return std::string(text, 32);
}

Result<RunningEngine> start_ai_server(App& app, const stdfs::path& dir, const stdfs::path& exe,
                                      std::string_view gpu_layers) {
  Ai& ai = app.state<Ai>();
  auto& clock = app.platform().clock();
  const auto deadline = clock.now() + ai.timings.give_up;
  // Whoever takes the engine's port first gets nothing from it: the start
  // moves on to another free port, a few times.
  for (int tries = 1;; ++tries) {
    if (ai.starting.closed()) return fail(kEngineStartFailedText);
    auto started = start_on_a_free_port(app, dir, exe, gpu_layers, deadline);
    if (started || !started.error().is(ErrorCode::wrong_peer)) return started;
    if (tries == kEnginePortTries || left_until(clock, deadline).count() == 0) return started;
  }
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
    if (ended && !*ended && same_exe) return EngineAddress{engine->child, engine->port, engine->key};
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
  return EngineAddress{engine->child, engine->port, engine->key};
}

void retire_engine(App& app, const platform::Child& child) {
  Ai* ai = app.find_state<Ai>();
  if (!ai) return;
  auto held = ai->engine.lock();
  if (!held) return;
  auto& engine = **held;
  if (!engine || engine->child.get() != &child) return;  // another chat has replaced it already
  end_engine(std::move(engine->child));
  engine.reset();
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
  // Chats under way end at once, whoever is at their other end.
  ai->requests.shut_all();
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
