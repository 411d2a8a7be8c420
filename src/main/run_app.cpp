#include "main/run_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ai/ai_state.h"
#include "ai/engine.h"
#include "aiget/get_state.h"
#include "base/app.h"
#include "base/runtime.h"
#include "base/text.h"
#include "main/app_context.h"
#include "main/channel_notice.h"
#include "main/dispatcher.h"
#include "main/hand_overs.h"
#include "main/main_window.h"
#include "pdffile/launch.h"
#include "pdffile/opened.h"
#include "pdffile/second_instance.h"
#include "platform/process_env.h"
#include "update/upd_state.h"

namespace dorv {

namespace {

[[noreturn]] void could_not_start(const std::string& why) {
  std::fprintf(stderr, "DORV could not start: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// Run events: only the exit matters, when the local AI engine must stop.
// The engine ends at once on termination; waiting a moment for it leaves
// no process behind when the program has gone.
void on_exit_event(App& app) {
  ai::stop_ai_server_at_exit(app);
  app.platform().processes().wait_for_children(std::chrono::seconds(2));
}

// The folder the program was started in, which the launch's own files are
// joined on; empty when the system cannot tell.
std::filesystem::path launch_folder() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  return cwd;
}

// Managed state, made in this order; each lives until the process ends.
struct ManagedState {
  std::shared_ptr<pdffile::Opened> opened;
  std::shared_ptr<ai::Ai> ai;
  std::shared_ptr<aiget::Get> get;
  std::shared_ptr<update::Upd> upd;
};

ManagedState make_managed_state(std::vector<std::filesystem::path> launch_files) {
  ManagedState state;
  state.opened = std::make_shared<pdffile::Opened>(std::move(launch_files));
  state.ai = std::make_shared<ai::Ai>();
  state.get = std::make_shared<aiget::Get>();
  state.upd = std::make_shared<update::Upd>();
  return state;
}

// The context is built on a thread of its own with an 8 MiB stack.
AppContext build_app_context() {
  std::optional<AppContext> ctx;
  auto built = platform::run_on_thread(8 * 1024 * 1024, "dorv-context", [&] { ctx = app_context(embedded_assets()); });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().text.c_str());
    std::abort();
  }
  return std::move(*ctx);
}

// A fixed WebView2 runtime that the configuration names, for the web view.
void export_webview2_browser_folder(const AppContext& ctx) {
  if (auto folder = webview2_browser_folder(ctx.install_mode, platform::current_exe()))
    platform::set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->string());
}

// Building the application: a second copy hands its launch over and ends
// (null here). The first copy listens from here on; what arrives before the
// loop runs waits in the hand-overs returned, for the application.
HandOvers* claim_first_copy(platform::Platform& platform, const AppContext& ctx, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
  auto* hand_overs = new HandOvers(pdffile::on_second_instance);
  platform::SecondLaunch self{args, path_text(cwd)};
  auto role = platform.single_instance().claim(
      ctx.config.identifier, self, [hand_overs](platform::SecondLaunch l) { hand_overs->arrive(std::move(l)); });
  if (role == platform::InstanceRole::handed_over) {
    delete hand_overs;  // never called: only the first copy listens
    return nullptr;
  }
  return hand_overs;
}

// Connects to the display once this copy knows it is the first.
void start_display(const StartHooks& hooks, const AppContext& ctx) {
  if (hooks.init_display) {
    if (auto ok = hooks.init_display(); !ok) could_not_start(ok.error().text);
  }
  if (hooks.apply_context) hooks.apply_context(ctx);
}

// The runtime and the application live until the process ends.
App* make_app(platform::Platform& platform, const AppContext& ctx, const ManagedState& state) {
  auto* runtime = new Runtime();
  auto* app = new App(ctx.config, platform, *runtime);
  app->manage(state.opened);
  app->manage(state.ai);
  app->manage(state.get);
  app->manage(state.upd);
  return app;
}

// The page channel: calls pass the permission check and reach the
// dispatcher; a channel that fails is told to the page.
void connect_page_channel(platform::Platform& platform, App* app, const Authority* authority) {
  auto* table = new CommandTable(program_commands());
  platform.windows().set_ipc({
      [authority](const platform::Caller& c) { return authority->check(c.command, c.origin, c.window_label); },
      [app, table](Call&& call) { return dispatch_invoke(*app, *table, std::move(call)); },
      [app](const std::string& why) { tell_channel_unavailable(*app, why); },
      [authority](const std::string& origin, const std::string& label) { return authority->grants_any(origin, label); },
  });
}

// An installed update restarts the program: the same clean-up as on exit
// comes first, and is undone when the restart fails and the program goes
// on.
void prepare_for_restarts(platform::Platform& platform, App* app) {
  platform.self_installer().set_before_restart([app] { on_exit_event(*app); });
  platform.self_installer().set_after_failed_restart([app] { ai::allow_ai_server_again(*app); });
}

// Runs the event loop, which sets up the main window and then delivers the
// hand-overs kept so far, and ends the process with the loop's exit code.
[[noreturn]] void run_until_exit(platform::Platform& platform, App* app, HandOvers* hand_overs) {
  int code = platform.windows().run(
      [app, hand_overs] {
        if (auto ok = setup_main_window(*app); !ok) {
          std::fprintf(stderr, "error while running the application: %s\n", ok.error().text.c_str());
          std::fflush(stderr);
          std::abort();
        }
        hand_overs->open(*app);
      },
      [app] { on_exit_event(*app); });
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers may still wait on dialogs or downloads: end without unwinding them.
  std::_Exit(code);
}

}  // namespace

int run_app(platform::Platform& platform, const std::vector<std::string>& args, const StartHooks& hooks) {
  // Every page call in flight holds a descriptor for its bytes; the web
  // processes inherit the limit.
  platform::raise_open_file_limit();
  const std::filesystem::path cwd = launch_folder();
  const ManagedState state = make_managed_state(pdffile::launch_file_paths(platform.files(), args, cwd));
  const AppContext ctx = build_app_context();
  export_webview2_browser_folder(ctx);
  HandOvers* hand_overs = claim_first_copy(platform, ctx, args, cwd);
  if (!hand_overs) return 0;
  start_display(hooks, ctx);
  App* app = make_app(platform, ctx, state);
  connect_page_channel(platform, app, &ctx.authority);
  prepare_for_restarts(platform, app);
  run_until_exit(platform, app, hand_overs);
}

}  // namespace dorv
