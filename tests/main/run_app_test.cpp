#include "main/run_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/scripted/scripted_platform.h"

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
    std::string t = (stdfs::temp_directory_path() / "dorv-run-XXXXXX").string();
    stdfs::path root = ::mkdtemp(t.data());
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

}  // namespace
}  // namespace dorv
