#include "ai/ai_commands.h"

#include <system_error>
#include <vector>

#include "ai/engine.h"
#include "ai/engine_request.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::ai {

namespace stdfs = std::filesystem;

namespace {

constexpr std::chrono::seconds kChatTimeout{900};

Result<Answer> dorv_ai_ready(App& app, const Call&) { return Answer::json(ai_ready_json(ai_readiness(app))); }

Result<Answer> dorv_ai_add(App& app, const Call&) {
  auto target = ai_dir(app);
  if (!target) return fail("no folder");
  TRY(job, app.runtime().spawn_blocking([&app, &target] { return import_ai_folder(app, *target); }));
  TRY(imported, job->get());
  return Answer::json(ai_ready_json(ai_readiness(app)));
}

Result<Answer> dorv_ai(App& app, const Call& call) {
  const Body* body = call.body();
  if (!body) return fail("raw body expected");
  if (body->empty() || body->size() > kMaxChatBody) return fail("bad size");
  // Tasks and blocking jobs share one pool that grows on demand, so the job
  // runs right here: handing it to another worker and waiting would only
  // add a thread switch to every chat.
  TRY(answer, ai_chat_job(app, body->bytes()));
  return Answer::raw(std::move(*answer));
}

}  // namespace

OJson ai_ready_json(const Readiness& r) {
  OJson j = OJson::object();
  j["ready"] = r.ready;
  j["vision"] = r.vision;
  return j;
}

std::string import_dialog_title(const Config& config) { return config.product_name.value_or("DORV") + " \u00b7 ai"; }

Result<void> import_ai_folder(App& app, const stdfs::path& target) {
  auto chosen = app.platform().dialogs().pick_folder(import_dialog_title(app.config()));
  if (!chosen) return {};
  auto& files = app.platform().files();
  stdfs::path source = is_file(files, *chosen / kModelName) ? *chosen : *chosen / "ai";
  if (!is_ai_folder(files, source)) return fail("not the ai folder");

  stop_ai_server(app);

  TRY(made, files.make_dirs(target));

  // Only the files at the top: the engine folder, other folders and links stay.
  std::vector<stdfs::path> names;
  TRY(listed, files.list_dir(source, [&names](const fs::DirEntry& e) {
    if (!e.dir && !e.link) names.push_back(e.name);
  }));
  for (const auto& name : names) {
    auto info = files.stat(source / name, fs::Follow::no_links);
    if (!info || !info->regular) continue;  // gone meanwhile, or a pipe, socket or device
    TRY(copied, fs::copy_file_atomic(files, source / name, target / name));
  }
  return {};
}

Result<Bytes> ai_chat_job(App& app, std::span<const std::uint8_t> body) {
  Ai& ai = app.state<Ai>();
  auto chat = [&app, &ai, body](const EngineAddress& engine) {
    return engine_request(app.platform(), ai.requests, engine, "POST", "/v1/chat/completions", body, {kChatTimeout});
  };
  {
    TRY(engine, engine_step(app));
    auto answer = chat(*engine);
    if (answer || !answer.error().is(ErrorCode::wrong_peer)) return answer;
    // The engine no longer listens on its port, and another program does:
    // it got nothing, and this engine will never serve again. A new one, on
    // a port of its own, takes the chat.
    retire_engine(app, *engine->child);
  }
  TRY(engine, engine_step(app));
  return chat(*engine);
}

void add_ai_commands(CommandTable& table) {
  table.add({"dorv_ai_ready", Runs::at_once, dorv_ai_ready});
  table.add({"dorv_ai_add", Runs::task, dorv_ai_add});
  table.add({"dorv_ai", Runs::task, dorv_ai});
}

}  // namespace dorv::ai
