#include "aiget/pack_worker.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "ai/ai_folder.h"
#include "aiget/plain_name.h"
#include "base/os_error.h"
#include "base/text.h"
#include "eventually.h"
#include "pack_server.h"
#include "platform/scripted/scripted_platform.h"
#include "platform/testing/faulty_file_system.h"

namespace dorv::aiget {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace stdfs = std::filesystem;

// A file system that is full after 256 KiB, for the full-disk case: a small
// tmpfs in a mount namespace of this process's own. It is made while the
// process still has a single thread (a mount namespace cannot be entered
// later), and only where the test runs as root.
const std::optional<stdfs::path> kSmallFs = []() -> std::optional<stdfs::path> {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return std::nullopt;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::nullopt;
  static char dir[] = "/tmp/dorv-small-fs-XXXXXX";
  if (!::mkdtemp(dir)) return std::nullopt;
  if (::mount("tmpfs", dir, "tmpfs", 0, "size=256k") != 0) {
    ::rmdir(dir);
    return std::nullopt;
  }
  std::atexit([] {
    ::umount2(dir, MNT_DETACH);
    ::rmdir(dir);
  });
  return stdfs::path(dir);
}();

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class Worker : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path srv = tmp / "srv";
  stdfs::path target = tmp / "data" / "ai";
  test::PackServer server{srv};
  std::string model = pattern(600 * 1024, 1);  // more than two pieces of 256 KiB
  std::string proj = pattern(5000, 2);
  std::string engine;
  std::string model_digest = test::sha256_hex(model);
  Get get;
  dorv::fs::FaultyFileSystem faulty{dorv::fs::disk_files()};  // no faults unless a test asks
  WorkerSettings settings;
  platform::ScriptedPlatform plat;  // the disk and real clients, unless a test asks

  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    ASSERT_FALSE(test::TestCert::once().text.empty());
    ASSERT_TRUE(test::make_zip(srv / "engine.zip", {{"bin/", "", true},
                                                    {"bin/llama-server", "SERVER"},
                                                    {"bin/libggml.so", pattern(40000, 3)},
                                                    {"bin/llama-cli", "CLI"}}));
    engine = test::slurp(srv / "engine.zip");
    test::put(srv / "model.gguf", model);
    test::put(srv / "mmproj.gguf", proj);
    plat.http_ = platform::make_http_client;
    settings.http.trusted_pem = test::TestCert::once().text;
    settings.http.connect_timeout = 2000ms;
    settings.http.read_timeout = 1000ms;
    settings.wait_unit = 20ms;
    settings.wait_step = 5ms;
    server.routes(base_routes());
  }

  std::string engine_digest() const { return test::sha256_hex(engine); }
  std::string engine_mirror() const { return "/m/engine-" + engine_digest().substr(0, 12) + ".zip"; }

  json base_routes() const {
    return {{"/p/engine.zip", {{"file", "engine.zip"}}},   {engine_mirror(), {{"file", "engine.zip"}}},
            {"/p/model.gguf", {{"file", "model.gguf"}}},   {"/m/1/model.gguf", {{"file", "model.gguf"}}},
            {"/p/mmproj.gguf", {{"file", "mmproj.gguf"}}}, {"/m/1/mmproj.gguf", {{"file", "mmproj.gguf"}}}};
  }
  void route(const std::string& path, const json& change) {
    json r = base_routes();
    r[path].update(change);
    server.routes(r);
  }
  void routes(const json& changes) {
    json r = base_routes();
    for (auto& [path, change] : changes.items()) r[path].update(change);
    server.routes(r);
  }

  std::vector<PackItem> items() const {
    Pack pack;
    pack.pack = "1";
    pack.mirror = server.url("/m");
    pack.engine = {"", server.url("/p/engine.zip"), engine_digest(), 1};
    // The projector's digest in capitals: compared without regard to case.
    pack.files = {{"model.gguf", server.url("/p/model.gguf"), model_digest, 1},
                  {"mmproj.gguf", server.url("/p/mmproj.gguf"), ascii_upper(test::sha256_hex(proj)), 1}};
    return pack_items(pack);
  }

  // Runs the worker on this thread; the error it left.
  std::string run() {
    **get.last_error->lock() = "";  // as a start action does
    *get.running = true;
    ai_pack_download_worker(plat, items(), target, get, settings);
    EXPECT_FALSE(*get.running);
    return **get.last_error->lock();
  }
  std::thread run_in_background() {
    *get.running = true;
    return std::thread([this] { ai_pack_download_worker(plat, items(), target, get, settings); });
  }

  // Runs the worker in the background until it ends by itself, calling
  // watch meanwhile; false (and a pause to end it) when it goes on past the
  // limit.
  bool run_until_end(
      const std::function<void()>& watch = [] {}, std::chrono::milliseconds limit = 30s) {
    **get.last_error->lock() = "";
    auto t = run_in_background();
    const bool ended = dorv::test::eventually(
        [&] {
          watch();
          return !*get.running;
        },
        limit);
    if (!ended) get.progress->paused = true;
    t.join();
    return ended;
  }

  std::vector<std::string> gets() const {
    std::vector<std::string> out;
    for (auto& h : server.hits())
      if (h.starts_with("GET ")) out.push_back(h.substr(4));
    return out;
  }
  void expect_installed() const {
    EXPECT_EQ(test::slurp(target / "model.gguf"), model);
    EXPECT_EQ(test::slurp(target / "mmproj.gguf"), proj);
    const std::string dir = ai::engine_dir_name(engine_digest());
    EXPECT_EQ(test::slurp(target / "engine.ok"), dir);
    EXPECT_EQ(ai::engine_exe_path(dorv::fs::disk_files(), target), target / dir / ai::kEngineExeName);
    EXPECT_TRUE(ai::is_ai_folder(dorv::fs::disk_files(), target));
    for (auto& e : stdfs::directory_iterator(target)) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
      EXPECT_NE(e.path().extension(), ".unpack") << e.path();
    }
  }
};

TEST_F(Worker, ProbesEverySizeThenInstallsThePack) {
  EXPECT_EQ(run(), "");
  expect_installed();
  const std::uint64_t total = engine.size() + model.size() + proj.size();
  EXPECT_EQ(get.progress->total, total);
  EXPECT_EQ(get.progress->done, total);
  auto hits = server.hits();
  ASSERT_GE(hits.size(), 6u);
  EXPECT_EQ(hits[0], "HEAD /p/engine.zip -");
  EXPECT_EQ(hits[1], "HEAD /p/model.gguf -");
  EXPECT_EQ(hits[2], "HEAD /p/mmproj.gguf -");
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/p/model.gguf -", "/p/mmproj.gguf -"}));

  // Installed: a second run probes again and fetches nothing.
  server.clear_hits();
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(gets().empty());
}

TEST_F(Worker, ResumesWithRangeAfterTheConnectionDrops) {
  route("/p/model.gguf", {{"drop_after", 100000}, {"drops", 2}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/p/model.gguf -", "/p/model.gguf bytes=100000-",
                                              "/p/model.gguf bytes=200000-", "/p/mmproj.gguf -"}));
}

TEST_F(Worker, ServerThatIgnoresRangeIsFetchedFromTheStart) {
  test::put(target / "model.gguf.part", model.substr(0, 1000));
  route("/p/model.gguf", {{"ignore_range", true}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets()[1], "/p/model.gguf bytes=1000-");
}

TEST_F(Worker, PartFilesOfAnEarlierRunAreResumedOrCheckedWithoutARequest) {
  test::put(target / "model.gguf.part", model);                 // complete
  test::put(target / "mmproj.gguf.part", proj.substr(0, 123));  // begun
  test::put(target / "engine.zip.part", engine + "toolong");    // longer than the probe
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/p/mmproj.gguf bytes=123-"}));
}

TEST_F(Worker, InstallationCutShortByAKillIsDoneAgainFromTheCheckedPart) {
  // A program killed while unpacking left its staging folder and the part.
  const std::string dir = ai::engine_dir_name(engine_digest());
  test::put(target / "engine.zip.part", engine);
  test::put(target / (dir + ".unpack") / "llama-server", "HALF");
  test::put(target / dir / "stale.so", "OLD");  // and a folder of that name
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(test::slurp(target / dir / "llama-server"), "SERVER");
  EXPECT_FALSE(stdfs::exists(target / dir / "stale.so"));
  EXPECT_FALSE(stdfs::exists(target / (dir + ".unpack")));
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/model.gguf -", "/p/mmproj.gguf -"}));
}

TEST_F(Worker, MirrorServesWhenThePrimaryFails) {
  routes({{"/p/model.gguf", {{"head_status", 404}}}, {"/p/mmproj.gguf", {{"get_status", 500}}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  auto hits = server.hits();
  EXPECT_EQ(hits[1], "HEAD /p/model.gguf -");
  EXPECT_EQ(hits[2], "HEAD /m/1/model.gguf -");
  // The address that answered the probe comes first.
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/m/1/model.gguf -", "/p/mmproj.gguf -",
                                              "/m/1/mmproj.gguf -"}));
}

TEST_F(Worker, StallLongerThanTheTimeOutMovesToTheOtherAddress) {
  route("/p/model.gguf", {{"stall", 4}, {"stalls", 1}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets()[1], "/p/model.gguf -");
  EXPECT_EQ(gets()[2], "/m/1/model.gguf -");
}

TEST_F(Worker, SizeProbeFailures) {
  struct Case {
    json head;  // for both addresses of the model
    std::string error;
  };
  const Case cases[] = {
      {{{"no_length", true}}, "no size"},
      {{{"length", "0"}}, "no size"},
      {{{"length", "12 34"}}, "no size"},
      {{{"length", "-5"}}, "no size"},
      {{{"length", "99999999999999999999"}}, "no size"},
      {{{"length", "13000000000"}}, "bad size"},
      {{{"head_status", 404}}, "not found (404)"},
      {{{"head_status", 500}}, "not found (500)"},
  };
  for (const auto& c : cases) {
    routes({{"/p/model.gguf", c.head}, {"/m/1/model.gguf", c.head}});
    EXPECT_EQ(run(), c.error) << c.head.dump();
  }
  // Nothing downloads before every size is known.
  EXPECT_TRUE(gets().empty());
  // An installed file's addresses failing still fail the run.
  test::put(target / "model.gguf", model);
  routes({{"/p/model.gguf", {{"head_status", 404}}}, {"/m/1/model.gguf", {{"head_status", 410}}}});
  EXPECT_EQ(run(), "not found (410)");
}

TEST_F(Worker, UnreachableAddressGivesTheClientsMessage) {
  auto list = items();
  for (auto& u : list[1].urls) u = "https://127.0.0.1:1/nothing";
  *get.running = true;
  ai_pack_download_worker(plat, list, target, get, settings);
  std::string e = **get.last_error->lock();
  EXPECT_FALSE(e.empty());
  EXPECT_NE(e, "no address");
  EXPECT_NE(e.find("127.0.0.1"), std::string::npos) << e;
}

TEST_F(Worker, AddressesAlternateAndTheFifthFailureInARowEndsTheRun) {
  routes({{"/p/model.gguf", {{"get_status", 500}}}, {"/m/1/model.gguf", {{"get_status", 503}}}});
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), "not found (500)");
  // Waits of 1, 2, 3 and 4 units between the five attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - began, settings.wait_unit * 10);
  EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/p/model.gguf -", "/m/1/model.gguf -",
                                              "/p/model.gguf -", "/m/1/model.gguf -", "/p/model.gguf -"}));
  EXPECT_TRUE(stdfs::exists(target / "engine.ok"));
}

TEST_F(Worker, DamagedFileIsDeletedAndCountedOut) {
  model_digest = std::string(64, 'a');
  EXPECT_EQ(run(), "damaged file");
  EXPECT_FALSE(stdfs::exists(target / "model.gguf.part"));
  EXPECT_FALSE(stdfs::exists(target / "model.gguf"));
  EXPECT_EQ(get.progress->done, engine.size());
  // The next run fetches it again from the start.
  server.clear_hits();
  model_digest = test::sha256_hex(model);
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets()[0], "/p/model.gguf -");
}

TEST_F(Worker, EngineThatFailsToUnpackKeepsItsCheckedPartFile) {
  ASSERT_TRUE(test::make_zip(srv / "engine.zip", {{"bin/llama-cli", "CLI"}}));
  engine = test::slurp(srv / "engine.zip");
  server.routes(base_routes());
  EXPECT_EQ(run(), "no engine in the pack");
  EXPECT_EQ(test::slurp(target / "engine.zip.part"), engine);
  EXPECT_FALSE(stdfs::exists(target / "engine.ok"));
  server.clear_hits();
  EXPECT_EQ(run(), "no engine in the pack");
  EXPECT_TRUE(gets().empty());
}

// The disk failing a step of the installation ends the run with the
// system's text, with nothing installed that was not flushed and renamed;
// the next run completes from what is on disk.
TEST_F(Worker, InstallationThatTheDiskFailsIsReportedAndDoneByTheNextRun) {
  using Op = dorv::fs::FaultyFileSystem::Op;
  plat.files_ = &faulty;
  struct Case {
    const char* what;
    Op op;
    int nth;
    bool full_disk = false;
  };
  const Case cases[] = {{"checked engine part's sync", Op::sync, 1}, {"an engine file's sync", Op::sync, 2},
                        {"engine folder's rename", Op::rename, 1},   {"engine marker's rename", Op::rename, 2},
                        {"model's rename", Op::rename, 3},           {"full disk", Op::write, 1, true}};
  int n = 0;
  for (const auto& c : cases) {
    target = tmp / ("data" + std::to_string(++n)) / "ai";
    faulty.reset();
    if (c.full_disk)
      faulty.fill_disk_at_write(c.nth);
    else
      faulty.fail_nth(c.op, c.nth, os_error(EIO));
    EXPECT_EQ(run(), os_error_text(c.full_disk ? ENOSPC : EIO)) << c.what;
    EXPECT_FALSE(ai::is_ai_folder(faulty, target) && stdfs::exists(target / "mmproj.gguf")) << c.what;
    if (c.op == Op::rename && c.nth == 2) {
      EXPECT_FALSE(stdfs::exists(target / "engine.ok")) << c.what;
    }
    faulty.reset();
    EXPECT_EQ(run(), "") << c.what;
    expect_installed();
  }
}

TEST_F(Worker, FullDiskEndsTheRunWithTheSystemsText) {
  if (!kSmallFs) GTEST_SKIP() << "a small file system needs root";
  // The engine fits; the 600 KiB model does not.
  target = *kSmallFs / "ai";
  stdfs::remove_all(target);
  EXPECT_EQ(run(), "No space left on device (os error 28)");
  EXPECT_TRUE(stdfs::exists(target / "engine.ok"));
  EXPECT_GT(stdfs::file_size(target / "model.gguf.part"), 0u);  // kept for a later run
  stdfs::remove_all(target);
}

// A body longer than the probed size is read no further than that size:
// the part file never grows past it, and the attempt counts as failed. What
// was kept is checked like any complete part: here the file's own bytes
// come first and install; other bytes would fail the check.
TEST_F(Worker, BodyLongerThanTheProbeStopsAtTheProbedSize) {
  routes({{"/p/mmproj.gguf", {{"extra", 8 << 20}}}, {"/m/1/mmproj.gguf", {{"extra", 8 << 20}}}});
  std::uintmax_t largest = 0;
  EXPECT_TRUE(run_until_end([&] {
    std::error_code ec;
    auto n = stdfs::file_size(target / "mmproj.gguf.part", ec);
    if (!ec) largest = std::max(largest, n);
  }));
  EXPECT_LE(largest, proj.size());
  EXPECT_EQ(**get.last_error->lock(), "");
  expect_installed();
  EXPECT_EQ(gets().back(), "/p/mmproj.gguf -");
}

TEST_F(Worker, BodyThatGoesOnPastTheProbedSizeWithOtherBytesIsADamagedFile) {
  test::put(srv / "other.gguf", pattern(64 << 20, 9));
  // The size probe answers the projector's size; the body is 64 MiB.
  const json change = {{"file", "other.gguf"}, {"length", std::to_string(proj.size())}};
  routes({{"/p/mmproj.gguf", change}, {"/m/1/mmproj.gguf", change}});
  EXPECT_TRUE(run_until_end());
  EXPECT_EQ(**get.last_error->lock(), "damaged file");
  EXPECT_FALSE(stdfs::exists(target / "mmproj.gguf.part"));
  EXPECT_FALSE(stdfs::exists(target / "mmproj.gguf"));
}

// The pack travels over https only, redirects included: an answer that
// sends the client to plain http is a failed attempt, and the other address
// serves.
TEST_F(Worker, RedirectToPlainHttpIsRefused) {
  routes({{"/p/model.gguf", {{"to_plain", true}}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  for (auto& h : server.hits()) EXPECT_FALSE(h.starts_with("PLAIN ")) << h;
  routes({{"/p/model.gguf", {{"to_plain", true}}}, {"/m/1/model.gguf", {{"to_plain", true}}}});
  target = tmp / "again" / "ai";
  EXPECT_NE(run(), "");
  EXPECT_FALSE(stdfs::exists(target / "model.gguf"));
  for (auto& h : server.hits()) EXPECT_FALSE(h.starts_with("PLAIN ")) << h;
}

// A link planted at a part file's name is replaced, never written through,
// whether the download would start afresh or resume from its size.
TEST_F(Worker, LinkAtAPartFileIsNotWrittenThrough) {
  test::put(tmp / "victim", "a file of the user's own");
  stdfs::create_directories(target);
  stdfs::create_symlink(tmp / "victim", target / "model.gguf.part");
  stdfs::create_symlink(tmp / "nothing-here", target / "mmproj.gguf.part");
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(test::slurp(tmp / "victim"), "a file of the user's own");
  EXPECT_FALSE(stdfs::exists(tmp / "nothing-here"));
  for (auto& g : gets()) EXPECT_TRUE(g.ends_with(" -")) << g;  // nothing resumed from the link's size
}

TEST_F(Worker, PauseDuringADownloadKeepsThePartAndAStartResumesIt) {
  route("/p/model.gguf", {{"slow", 0.05}});
  auto t = run_in_background();
  const auto part = target / "model.gguf.part";
  EXPECT_TRUE(dorv::test::eventually([&] { return stdfs::exists(part) && stdfs::file_size(part) > 0; }));
  get.progress->paused = true;
  t.join();
  EXPECT_EQ(**get.last_error->lock(), "");
  const auto kept = stdfs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, model.size());
  EXPECT_FALSE(stdfs::exists(target / "model.gguf"));

  server.routes(base_routes());
  get.progress->paused = false;
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(gets()[2], "/p/model.gguf bytes=" + std::to_string(kept) + "-");
}

TEST_F(Worker, PauseDuringAWaitEndsItAtOnce) {
  routes({{"/p/model.gguf", {{"get_status", 500}}}, {"/m/1/model.gguf", {{"get_status", 500}}}});
  settings.wait_unit = 20s;
  settings.wait_step = 100ms;
  auto t = run_in_background();
  EXPECT_TRUE(dorv::test::eventually([&] { return gets().size() >= 2; }));
  auto asked = std::chrono::steady_clock::now();
  get.progress->paused = true;
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(**get.last_error->lock(), "");
  EXPECT_EQ(gets().size(), 2u);
}

TEST_F(Worker, StartDuringAPauseBeginsAFreshRun) {
  route("/p/model.gguf", {{"slow", 0.05}});
  auto t = run_in_background();
  EXPECT_TRUE(dorv::test::eventually([&] { return stdfs::exists(target / "model.gguf.part"); }));
  {
    // What the pause and then the start action leave for the worker.
    std::lock_guard<std::mutex> gate(*get.gate);
    get.progress->paused = true;
    *get.again = true;
  }
  server.routes(base_routes());
  t.join();
  EXPECT_FALSE(*get.running);
  EXPECT_FALSE(*get.again);
  EXPECT_FALSE(get.progress->paused);
  expect_installed();
  int heads = 0;
  for (auto& h : server.hits()) heads += h.starts_with("HEAD /p/engine.zip");
  EXPECT_EQ(heads, 2);  // a new run probes again
}

// A host that answers without a body moves nothing on: each such answer is
// a failed attempt, so the run ends after a bounded number of requests
// with the text in the status, the part file as it was; a later start
// resumes from it. A whole-file answer without a body empties nothing.
TEST_F(Worker, AnswersWithoutABodyEndTheRunAndKeepThePartForALaterStart) {
  for (int status : {206, 200}) {
    SCOPED_TRACE(status);
    target = tmp / ("data" + std::to_string(status)) / "ai";
    test::put(target / "model.gguf.part", model.substr(0, 1000));
    const json empty = {{"empty", true}, {"get_status", status}};
    routes({{"/p/model.gguf", empty}, {"/m/1/model.gguf", empty}});
    server.clear_hits();
    EXPECT_EQ(run(), kNoDataText);
    EXPECT_EQ(gets(), (std::vector<std::string>{"/p/engine.zip -", "/p/model.gguf bytes=1000-",
                                                "/m/1/model.gguf bytes=1000-", "/p/model.gguf bytes=1000-",
                                                "/m/1/model.gguf bytes=1000-", "/p/model.gguf bytes=1000-"}));
    EXPECT_EQ(test::slurp(target / "model.gguf.part"), model.substr(0, 1000));

    server.routes(base_routes());
    server.clear_hits();
    EXPECT_EQ(run(), "");
    expect_installed();
    EXPECT_EQ(gets(), (std::vector<std::string>{"/p/model.gguf bytes=1000-", "/p/mmproj.gguf -"}));
  }
}

// The worker joins to the target folder only plain names, whatever reader
// made its items: a run with any other name fails before it writes.
TEST_F(Worker, TakesOnlyPlainNames) {
  const std::string names[] = {"../model.gguf",
                               "..",
                               ".",
                               "",
                               "sub/model.gguf",
                               "sub\\model.gguf",
                               "C:model.gguf",
                               "/etc/passwd",
                               std::string("model\0.gguf", 11)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto list = items();
    list[1].target_name = name;
    **get.last_error->lock() = "";
    *get.running = true;
    ai_pack_download_worker(plat, list, target, get, settings);
    EXPECT_EQ(**get.last_error->lock(), invalid_file_name_text(name));
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_FALSE(stdfs::exists(tmp / "data" / "model.gguf.part"));
    EXPECT_TRUE(server.hits().empty());
  }
}

TEST_F(Worker, ClientThatCannotBeMadeFailsTheRun) {
  plat.http_ = [](const platform::HttpSettings&) -> Result<std::unique_ptr<platform::HttpClient>> {
    return fail("no client here");
  };
  EXPECT_EQ(run(), "no client here");
}

}  // namespace
}  // namespace dorv::aiget
