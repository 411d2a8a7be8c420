/*
 * Tests ai_get_status, which reports the AI pack's state, byte counts and last error as a JSON
 * record and takes "start" and "pause" actions. The fixture builds an App over a scripted platform
 * whose data home is a fresh temporary folder and registers a shared Get. Thread requests are
 * recorded, not run. Tests then set Get's running, again, progress and last_error fields directly
 * and check the record that comes back. Files planted on disk stand for installed packs, part
 * files and the pause marker.
 */
#include "aiget/ai_get_command.h"

#include <gtest/gtest.h>

#include "ai/ai_folder.h"
#include "aiget/get_state.h"
#include "aiget/pack_items.h"
#include "base/runtime.h"
#include "fixture.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv::aiget {
namespace {

namespace stdfs = std::filesystem;

// Sixteen hex characters and 48 zeros make a 64-character digest, so install() can name the engine
// folder for the same digest the manifest declares.
const std::string kEngineDigest = "ABCDEF0123456789" + std::string(48, '0');
// An engine of 1000 bytes and two files of 2000 and 3000 bytes, all at port 1 of the loopback
// address.
const std::string kManifest =
    R"({"pack":"1","mirror":"https://127.0.0.1:1/m","note":"test","engine":{"url":"https://127.0.0.1:1/e.zip","sha256":")" +
    kEngineDigest + R"(","size":1000},"files":[["model.gguf","https://127.0.0.1:1/model",")" + std::string(64, '1') +
    R"(",2000],["mmproj.gguf","https://127.0.0.1:1/mmproj",")" + std::string(64, '2') + R"(",3000]]})";
// The manifest's sizes summed: 1000 + 2000 + 3000.
constexpr std::uint64_t kTotal = 6000;

// A scripted desktop whose local data folder is a fresh temporary folder,
// and whose download threads are recorded, not started.
class Status : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path own = tmp / "com.quorvelbuild.dorvmodel" / "ai";
  platform::ScriptedPlatform plat;
  Config config;
  Runtime runtime;
  App app{config, plat, runtime};
  // Held as a shared pointer so app.manage registers the very object the tests read and change
  // through get.
  std::shared_ptr<Get> shared_get = std::make_shared<Get>();
  Get& get = *shared_get;
  int threads = 0;             // threads asked for
  std::function<void()> work;  // the last one's body, not run

  void SetUp() override {
    config.identifier = "com.quorvelbuild.dorvmodel";
    config.ai_pack_manifest = kManifest;
    plat.folders_.data_home = tmp.path();
    // Checks the thread's name, counts the request and keeps only the latest body; returning
    // success makes the status call treat the worker as started.
    plat.threads_ = [this](const std::string& name, std::function<void()> fn) -> Result<void> {
      EXPECT_EQ(name, "dorv-ai-pack");
      ++threads;
      work = std::move(fn);
      return {};
    };
    // A later manage with a fresh Get stands for the next run of the program, with no in-memory
    // state carried over.
    app.manage(shared_get);
  }
  OJson ask(std::string_view action = "") { return ai_get_status(app, action); }
  // Keys are set in the same order as in the reply, so a record matches field for field.
  static OJson rec(std::string_view state, std::uint64_t done, std::uint64_t total, std::string error = "") {
    OJson r;
    r["state"] = state;
    r["done"] = done;
    r["total"] = total;
    r["error"] = error;
    return r;
  }
  // The engine executable sits in the folder named for the digest, and the marker names that
  // folder. With the projector, status reads ready; without it, none.
  static void install(const stdfs::path& dir, bool projector) {
    const std::string name = ai::engine_dir_name(kEngineDigest);
    test::put(dir / name / ai::kEngineExeName, "S");
    test::put(dir / ai::kEngineMarkerName, name + "\n");
    test::put(dir / ai::kModelName, "M");
    if (projector) test::put(dir / ai::kProjectorName, "P");
  }
};

TEST_F(Status, EmptyFolderIsNoneWithTheManifestTotalInKeyOrder) {
  // Compared as dumped text, so the reply's key order is fixed as state, done, total, error.
  EXPECT_EQ(ask().dump(), R"({"state":"none","done":0,"total":6000,"error":""})");
  EXPECT_EQ(threads, 0);
}

TEST_F(Status, OffWhenThePackIsNotOffered) {
  config.identifier = "com.example.other";
  install(own, true);
  EXPECT_EQ(ask("start"), rec("off", 0, 0));
  config.identifier = "com.quorvelbuild.dorvmodel";
  plat.folders_.data_home.reset();  // no AI folder can be named
  EXPECT_EQ(ask("start"), rec("off", 0, 0));
  plat.folders_.data_home = tmp.path();
  // Empty text, an empty object, a valid manifest with trailing text, and an engine with no fields
  // each turn the pack off.
  const std::string broken[] = {"", "{}", kManifest + "x", R"({"pack":"1","engine":{},"files":[]})"};
  for (const auto& m : broken) {
    config.ai_pack_manifest = m;
    EXPECT_EQ(ask("start"), rec("off", 0, 0)) << m;
  }
  EXPECT_EQ(threads, 0);
}

TEST_F(Status, ReadyIgnoresTheAction) {
  install(own, true);
  EXPECT_EQ(ask("start"), rec("ready", kTotal, kTotal));
  EXPECT_EQ(ask("pause"), rec("ready", kTotal, kTotal));
  EXPECT_EQ(threads, 0);
  EXPECT_FALSE(stdfs::exists(own / kPauseMarkerName));
}

TEST_F(Status, NotReadyWithoutTheProjectorOrWithAnotherEngine) {
  install(own, false);
  EXPECT_EQ(ask()["state"], "none");
  test::put(own / ai::kProjectorName, "P");
  // Every file is present, but the marker names another engine folder, so the pack is still not
  // ready.
  test::put(own / ai::kEngineMarkerName, "e-000000000000");
  EXPECT_EQ(ask()["state"], "none");
}

TEST_F(Status, StartRunsOneWorkerAndASecondStartOnlySetsAgain) {
  EXPECT_EQ(ask("start"), rec("getting", 0, kTotal));
  EXPECT_EQ(ask("start"), rec("getting", 0, kTotal));
  EXPECT_EQ(threads, 1);
  // The second start starts no thread; it only sets again for the worker that is already running.
  EXPECT_TRUE(*get.again);
  // Once the worker has probed, its counts are shown.
  get.progress->total = 7000;
  get.progress->done = 1234;
  EXPECT_EQ(ask(), rec("getting", 1234, 7000));
  // A pause shows at once, before the worker notices.
  EXPECT_EQ(ask("pause"), rec("paused", 1234, 7000));
  // The pause clears again but leaves running set; only the worker clears running when it ends.
  EXPECT_FALSE(*get.again);
  EXPECT_TRUE(*get.running);
}

TEST_F(Status, PauseMarkerOutlivesTheProgramUntilAStart) {
  EXPECT_EQ(ask("pause"), rec("paused", 0, kTotal));
  EXPECT_TRUE(ai::is_file(dorv::fs::disk_files(), own / kPauseMarkerName));
  app.manage(std::make_shared<Get>());  // the next run of the program
  EXPECT_EQ(ask("")["state"], "paused");
  // Only the exact lowercase "start" removes the marker; "resume" and "Start" leave the pack
  // paused.
  EXPECT_EQ(ask("resume")["state"], "paused");
  EXPECT_EQ(ask("Start")["state"], "paused");
  EXPECT_EQ(ask("start")["state"], "getting");
  EXPECT_FALSE(stdfs::exists(own / kPauseMarkerName));
}

TEST_F(Status, PauseReplacesALinkAtTheMarkerWithoutWritingThroughIt) {
  test::put(tmp / "victim", "keep me");
  stdfs::create_directories(own);
  stdfs::create_symlink(tmp / "victim", own / kPauseMarkerName);
  EXPECT_EQ(ask("pause")["state"], "paused");
  EXPECT_EQ(test::slurp(tmp / "victim"), "keep me");
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(own / kPauseMarkerName)));
}

TEST_F(Status, FailedRunShowsItsErrorUntilAStartClearsIt) {
  **get.last_error->lock() = "damaged file";
  EXPECT_EQ(ask(), rec("error", 0, kTotal, "damaged file"));
  EXPECT_EQ(ask("start"), rec("getting", 0, kTotal));
  // A pause with an error present while running shows the error.
  **get.last_error->lock() = "not found (404)";
  get.progress->paused = true;
  EXPECT_EQ(ask()["state"], "error");
}

TEST_F(Status, ThreadThatCannotStartShowsAnError) {
  plat.threads_ = [](const std::string&, std::function<void()>) -> Result<void> {
    return fail("Resource temporarily unavailable (os error 11)");
  };
  // The platform's error text becomes the record's error, and running is cleared because no worker
  // exists.
  EXPECT_EQ(ask("start"), rec("error", 0, kTotal, "Resource temporarily unavailable (os error 11)"));
  EXPECT_FALSE(*get.running);
}

TEST_F(Status, BrokenErrorLockReadsAsNoError) {
  // A last_error whose lock is broken is read as holding no error.
  get.last_error->break_lock();
  EXPECT_EQ(ask("start"), rec("getting", 0, kTotal));
}

TEST_F(Status, DoneCountsTheFilesDirectlyInTheTargetCappedAtTheTotal) {
  test::put(own / "stray.bin", "0123456789");
  test::put(own / "sub" / "deep.bin", "not counted");
  stdfs::create_symlink(own / "stray.bin", own / "link.bin");
  // Only stray.bin's 10 bytes count: the file in the subfolder and the link to stray.bin are both
  // skipped.
  EXPECT_EQ(ask(), rec("none", 10, kTotal));
  test::put(own / "model.gguf.part", std::string(7000, 'x'));
  // 10 + 7000 bytes exceed 6000, so done is capped at kTotal.
  EXPECT_EQ(ask(), rec("none", kTotal, kTotal));
}

TEST_F(Status, UsableSiblingFolderIsCompletedInPlace) {
  const stdfs::path sibling = tmp / "com.quorvelbuild.dorvpdf" / "ai";
  install(sibling, false);
  // The sibling app's folder holds an engine and a model but no projector; it becomes the target,
  // so the marker lands there and own is never created.
  EXPECT_EQ(ask("pause")["state"], "paused");
  EXPECT_TRUE(stdfs::exists(sibling / kPauseMarkerName));
  EXPECT_FALSE(stdfs::exists(own));
}

TEST_F(Status, TheWorkerGetsTheItemsAndTheTarget) {
  ask("start");
  ASSERT_TRUE(work);
  // Runs the worker it was given: it asks the platform for its client,
  // which the scripted one refuses.
  work();
  // The worker clears running on its way out, even after a failure.
  EXPECT_FALSE(*get.running);
  EXPECT_EQ(ask(), rec("error", 0, kTotal, "no network in the scripted platform"));
}

}  // namespace
}  // namespace dorv::aiget
