#include "main/run_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "ai/ai_folder.h"
#include "base/call.h"
#include "platform/scripted/scripted_platform.h"
#include "temp_dir.h"

namespace dorv {
namespace {

namespace stdfs = std::filesystem;

// run_app ends the process, so each case runs in a child of its own and
// reports through its exit code and error output.
class RunApp : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The guard listens from the claim on: a launch handed over before the loop
// runs reaches the running application, on the main thread, once it does.
TEST_F(RunApp, AHandOverBeforeTheLoopRunsIsDeliveredOnceItDoes) {
  auto body = [] {
    test::TempDir tmp{"dorv-run-"};  // removed below: no destructor runs once run_app ends the process
    const stdfs::path root = tmp.path();
    std::ofstream(root / "early.pdf") << "%PDF-1.7";
    platform::ScriptedPlatform plat(root);
    plat.instance_.arrive_at_claim = {platform::SecondLaunch{{"dorv-model", "early.pdf"}, root.string()}};
    plat.windows_.while_running = [&plat, root] {
      stdfs::remove_all(root);
      auto* w = plat.window("main");
      if (!w) return 2;
      for (const auto& a : w->actions()) std::fprintf(stderr, "window: %s\n", a.c_str());
      return 0;
    };
    run_app(plat, {"dorv-model"}, {});
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
              "window: focus\nwindow: eval:window.__dorvPdfMore && window.__dorvPdfMore\\(\\[0\\]\\);");
}

// A self-update's restart that fails leaves the program going on, and with
// it the local AI: the exit's clean-up that came before the exec, which
// refuses every later engine start, is undone.
TEST_F(RunApp, AFailedRestartGivesTheLocalAIBack) {
  auto body = [] {
    test::TempDir tmp{"dorv-run-"};  // removed below: no destructor runs once run_app ends the process
    const stdfs::path root = tmp.path();
    platform::ScriptedPlatform plat(root);
    // An AI folder whose engine cannot run: each start fails with the
    // system's text, unless starts are refused altogether.
    stdfs::path ai = *plat.folders_.data_home / "com.quorvelbuild.dorvmodel" / "ai";
    stdfs::create_directories(ai);
    std::ofstream(ai / ai::kEngineExeName) << "not a program";
    std::ofstream(ai / ai::kModelName) << "GGUF model";
    plat.installer_.restart_fails_with = "Exec format error (os error 8)";
    plat.windows_.while_running = [&plat, root] {
      auto chat = [&plat] {
        auto answer = std::make_shared<std::promise<std::string>>();
        Call c;
        c.command = "dorv_ai";
        c.payload = Bytes{'{', '}'};
        c.respond = Responder([answer](Answer a) { answer->set_value(a.text); });
        plat.windows_.ipc.deliver(std::move(c));
        return answer->get_future().get();
      };
      std::fprintf(stderr, "before: %s\n", chat().c_str());
      (void)plat.installer_.restart();
      std::fprintf(stderr, "after: %s\n", chat().c_str());
      stdfs::remove_all(root);
      return 0;
    };
    run_app(plat, {"dorv-model"}, {});
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
              "before: Permission denied \\(os error 13\\)\nafter: Permission denied \\(os error 13\\)\n");
}

}  // namespace
}  // namespace dorv
