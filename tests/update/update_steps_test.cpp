/*
 * Tests of update_check, update_download and the title helpers. Each runs on the fixture's fresh
 * app and scripted platform, with the shared site routed by offer or endpoint_answers before each
 * call. The tests then read the outcome from status(), from the window's recorded titles, from the
 * scripted installer and from site->requests(), which holds only what the client sent since the
 * last routing.
 */
#include "update/update_steps.h"

#include <gmock/gmock.h>

#include "update_fixture.h"

namespace dorv::update {
namespace {

using namespace testing;

using CheckTest = UpdateFixture;

TEST_F(CheckTest, OnlyANewerVersionIsOffered) {
  struct Case {
    const char* announced;
    const char* state;
  } cases[] = {{"1.0.1", "ready"}, {"2.0.0", "ready"},     {"1.0.1-beta.2", "ready"}, {"1.0.0", "none"},
               {"0.9.9", "none"},  {"1.0.0-rc.1", "none"}, {"1.0.0+build.5", "ready"}};
  for (const auto& c : cases) {
    offer(c.announced);
    auto found = update_check(app);
    EXPECT_EQ(found.has_value(), std::string(c.state) == "ready") << c.announced;
    EXPECT_EQ(status().state, c.state) << c.announced;
    if (found) {
      EXPECT_EQ(found->update.version, c.announced);
      EXPECT_EQ(status().version, c.announced);
      EXPECT_EQ(status().notes, std::string("Notes of ") + c.announced);
    }
  }
  // The check asked for JSON at this build's address.
  auto asked = site->requests();
  ASSERT_FALSE(asked.empty());
  // Each offer clears the request log, so back() is the request of the last check.
  EXPECT_EQ(asked.back()["path"], kEndpoint);
  EXPECT_EQ(asked.back()["headers"]["Accept"], "application/json");
}

TEST_F(CheckTest, TheTransportNamesTheProgramAndSpeaksHttpsOnly) {
  offer("1.0.1");
  ASSERT_TRUE(update_check(app));
  auto asked = site->requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back()["headers"]["User-Agent"], "dorv-desktop");
  // A plain http address fails in the client, before any byte is sent.
  auto updater = Updater::build(config.updater, config.version, platform);
  ASSERT_TRUE(updater);
  Update plain;
  plain.url = "http://127.0.0.1:9/";
  bool answered = false;
  // Both callbacks set answered, so a refused download must reach neither the progress callback
  // nor the second callback.
  auto sent = updater->download_and_install(
      plain, [&](std::uint64_t, std::optional<std::uint64_t>) { answered = true; }, [&] { answered = true; });
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().text, ::testing::HasSubstr("\"http\""));  // the scheme refused, not the port
  EXPECT_FALSE(answered);
}

TEST_F(CheckTest, NoUpdateKeepsTheLastOfferAndFailuresAreOffline) {
  offer("1.1.0");
  ASSERT_TRUE(update_check(app));
  // A 204 with an empty body means no update: the state becomes "none", but the version and notes
  // of the last offer stay.
  endpoint_answers(204, "");
  EXPECT_FALSE(update_check(app));
  EXPECT_EQ(status().state, "none");
  EXPECT_EQ(status().version, "1.1.0");
  EXPECT_EQ(status().notes, "Notes of 1.1.0");
  struct Case {
    int status;
    const char* body;
  } failures[] = {
      {500, "{}"},
      {404, "not found"},
      {200, "not json"},
      {200, R"({"notes":"no version"})"},
      {200, R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})"},
      {200, R"({"version":"2.0.0","url":"https://x"})"},  // no signature
  };
  for (const auto& f : failures) {
    endpoint_answers(f.status, f.body);
    EXPECT_FALSE(update_check(app)) << f.body;
    // Every failure is reported as "offline", with an empty error and the earlier version kept.
    EXPECT_EQ(status().state, "offline") << f.body;
    EXPECT_EQ(status().version, "1.1.0");
    EXPECT_EQ(status().error, "");
  }
  // An updater that cannot be set up, and an endpoint that is not there.
  config.updater["pubkey"] = "not a key";
  EXPECT_FALSE(update_check(app));
  EXPECT_EQ(status().state, "offline");
  config.updater["pubkey"] = keys->pubkey;
  // Nothing listens on port 1, so the connection is refused.
  config.updater["endpoints"] = {"https://localhost:1/none"};
  EXPECT_FALSE(update_check(app));
  EXPECT_EQ(status().state, "offline");
}

using DownloadTest = UpdateFixture;

TEST_F(DownloadTest, AVerifiedPackageIsInstalledAndTheProgramRestarts) {
  // A program that starts here and says the offered version.
  std::string data = offer_package("1.1.0", "#!/bin/sh\necho 1.1.0\n#" + std::string(300000 - 22, 'x'));
  // Staging in the site folder lets the installer run the package before it installs it.
  platform.installer_.stage_in = site->dir;
  bool before = false;
  platform.installer_.set_before_restart([&] { before = true; });
  auto found = update_check(app);
  ASSERT_TRUE(found);
  update_download(app, std::move(*found));
  auto installed = platform.installer_.installed();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(std::string(installed[0].begin(), installed[0].end()), data);
  EXPECT_EQ(platform.installer_.restarts(), 1);
  EXPECT_TRUE(before);
  EXPECT_EQ(status().state, "installing");
  EXPECT_EQ(status().done, 300000u);
  EXPECT_EQ(status().total, 300000u);
  // Each whole percentage once, ending at 100, then the installing title.
  auto titles = window().titles();
  ASSERT_GE(titles.size(), 3u);
  // titles[0] is the title from before the download, and titles[1] is the first progress title.
  EXPECT_EQ(titles[1].rfind("DORV Model \u00b7 Updating\u2026 ", 0), 0u) << titles[1];
  EXPECT_EQ(titles[titles.size() - 2], "DORV Model \u00b7 Updating\u2026 100 %");
  EXPECT_EQ(titles.back(), "DORV Model \u00b7 Installing the update\u2026");
  // Successive progress titles all differ, so each percentage is shown once. With the original
  // title, at most 101 percentages (0 to 100) and the installing title, the count stays at or
  // below 103.
  for (std::size_t i = 2; i + 1 < titles.size(); ++i) EXPECT_NE(titles[i], titles[i - 1]);
  EXPECT_LE(titles.size(), 103u);
  auto asked = site->requests();
  EXPECT_EQ(asked.back()["path"], "/pkg.bin");
  EXPECT_EQ(asked.back()["headers"]["Accept"], "application/octet-stream");
}

TEST_F(DownloadTest, FailuresLeaveTheErrorAndTheSavedTitle) {
  struct Case {
    const char* what;
    std::function<void(DownloadTest&)> arrange;
    std::string error;
    // done is 0 when the HTTP request fails and 1000 when the whole package arrived before
    // verification or installing failed. It is 21 for "cannot start", the length of
    // "#!/bin/sh\necho 1.2.0\n".
    std::uint64_t done;
  } cases[] = {
      {"404",
       [](DownloadTest& t) {
         t.offer("1.1.0", 1000, nullptr, {{"status", 404}});
       },
       "`Download request failed with status: 404 Not Found`", 0},
      {"unknown status",
       [](DownloadTest& t) {
         t.offer("1.1.0", 1000, nullptr, {{"status", 599}});
       },
       "`Download request failed with status: 599 <unknown status code>`", 0},
      {"other key", [](DownloadTest& t) { t.offer("1.1.0", 1000, other); },
       "The signature was made with a different key than the trusted one", 1000},
      {"tampered",
       [](DownloadTest& t) {
         t.offer("1.1.0", 1000);
         std::string data = read_text(site->dir / "pkg.bin");
         // Changing a byte after signing makes the signature no longer match the file.
         data[500] = '!';
         write_text(site->dir / "pkg.bin", data);
       },
       "The signature verification failed", 1000},
      {"install",
       [](DownloadTest& t) {
         t.offer("1.1.0", 1000);
         t.platform.installer_.install_fails_with = "Permission denied (os error 13)";
       },
       "Permission denied (os error 13)", 1000},
      // Started where it would be installed from, the new program names
      // another version (the start check's own cases: start_check_test).
      {"cannot start",
       [](DownloadTest& t) {
         t.offer_package("1.1.0", "#!/bin/sh\necho 1.2.0\n");
         t.platform.installer_.stage_in = site->dir;
       },
       "the new version 1.1.0 cannot start on this machine: it says it is version 1.2.0", 21},
  };
  for (auto& c : cases) {
    // Each case starts from the saved title and clears the install failure and staging left by the
    // case before.
    window().set_title("DORV Model");
    platform.installer_.install_fails_with.reset();
    platform.installer_.stage_in.reset();
    c.arrange(*this);
    auto found = update_check(app);
    ASSERT_TRUE(found) << c.what;
    update_download(app, std::move(*found));
    EXPECT_EQ(status().state, "error") << c.what;
    EXPECT_EQ(status().error, c.error) << c.what;
    EXPECT_EQ(status().done, c.done) << c.what;
    EXPECT_EQ(window().title(), "DORV Model") << c.what;
    EXPECT_EQ(platform.installer_.restarts(), 0) << c.what;
  }
  // No case may have installed anything or restarted.
  EXPECT_TRUE(platform.installer_.installed().empty());
}

TEST_F(DownloadTest, ProgressTitlesWithoutALengthAndWithMoreThanAnnounced) {
  // No length: whole mebibytes, starting at 0 with the first piece.
  offer("1.1.0", 2621440, nullptr, {{"length", "none"}});
  auto found = update_check(app);
  ASSERT_TRUE(found);
  update_download(app, std::move(*found));
  EXPECT_EQ(status().total, 0u);
  EXPECT_EQ(status().done, 2621440u);
  std::vector<std::string> titles = window().titles();
  std::vector<std::string> want = {"DORV Model", "DORV Model \u00b7 Updating\u2026 0 MB",
                                   "DORV Model \u00b7 Updating\u2026 1 MB", "DORV Model \u00b7 Updating\u2026 2 MB",
                                   "DORV Model \u00b7 Installing the update\u2026"};
  EXPECT_EQ(titles, want);

  // Announced 1000 bytes, 200000 arrive: 100 % and no further.
  offer("1.1.0", 200000, nullptr, {{"chunked", true}, {"length", "1000"}});
  found = update_check(app);
  ASSERT_TRUE(found);
  update_download(app, std::move(*found));
  EXPECT_EQ(status().done, 200000u);
  EXPECT_EQ(status().total, 1000u);
  titles = window().titles();
  EXPECT_EQ(titles[titles.size() - 2], "DORV Model \u00b7 Updating\u2026 100 %");
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "DORV Model \u00b7 Updating\u2026 100 %"), 1);
}

TEST_F(DownloadTest, WithoutAMainWindowOnlyTheStatusMoves) {
  // With the main window closed there is no title to change, yet the error is still recorded in
  // the status.
  platform.windows_.close("main");
  offer("1.1.0", 1000, nullptr, {{"status", 404}});
  auto found = update_check(app);
  ASSERT_TRUE(found);
  update_download(app, std::move(*found));
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().error, "`Download request failed with status: 404 Not Found`");
}

TEST(ProgressTitleTest, Forms) {
  // A total of 0 gives the megabyte form.
  EXPECT_EQ(progress_title("DORV", 0, 0).title, "DORV \u00b7 Updating\u2026 0 MB");
  // 3 MiB minus one byte rounds down to 2.
  EXPECT_EQ(progress_title("DORV", 3 * 1048576 - 1, std::nullopt).n, 2u);
  // 999 of 1000 rounds down to 99.
  EXPECT_EQ(progress_title("DORV", 999, 1000).title, "DORV \u00b7 Updating\u2026 99 %");
  // 5000 of 1000 is capped at 100.
  EXPECT_EQ(progress_title("DORV", 5000, 1000).n, 100u);
  EXPECT_EQ(installing_title("DORV Model"), "DORV Model \u00b7 Installing the update\u2026");
}

}  // namespace
}  // namespace dorv::update
