// Whether the web process extension is the program's own: the first announce
// settles it, a later mismatch still fails it, and a failure is told once.
#include "platform/channel/extension_check.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

const std::string kOwnDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

TEST(ExtensionCheck, TheFirstAnnounceSettlesItAndAFailureIsToldOnce) {
  using State = ExtensionCheck::State;
  ExtensionCheck ok("1.0.0", kOwnDigest);
  EXPECT_EQ(ok.state(), State::waiting);
  EXPECT_EQ(ok.announced(kOwnDigest, "1.0.0", kOwnDigest), std::nullopt);
  EXPECT_EQ(ok.state(), State::ready);
  EXPECT_EQ(ok.time_up(), std::nullopt);  // announced in time
  EXPECT_EQ(ok.state(), State::ready);

  // Another process's extension that is not the program's own fails the
  // channel for the rest of the run, even after a good one; told once.
  const std::string mismatch =
      "the web process extension does not match the program (the extension is bbbbbbbbbbbb and was handed 1.0.0 "
      "aaaaaaaaaaaa; the program is 1.0.0 aaaaaaaaaaaa)";
  EXPECT_EQ(ok.announced(kOtherDigest, "1.0.0", kOwnDigest), mismatch);
  EXPECT_EQ(ok.state(), State::failed);
  EXPECT_EQ(ok.announced(kOtherDigest, "1.0.0", kOwnDigest), std::nullopt);
  EXPECT_EQ(ok.announced(kOwnDigest, "1.0.0", kOwnDigest), std::nullopt);
  EXPECT_EQ(ok.state(), State::failed);
  EXPECT_EQ(ok.refusal(), "the page channel is unavailable: " + mismatch);

  for (auto [own, version, given] :
       {std::tuple{kOwnDigest, "1.1.0", kOwnDigest}, std::tuple{kOwnDigest, "1.0.0", kOtherDigest},
        std::tuple{std::string(), "1.0.0", kOwnDigest}}) {
    ExtensionCheck c("1.0.0", kOwnDigest);
    EXPECT_TRUE(c.announced(own, version, given)) << version << " " << given.substr(0, 1);
    EXPECT_EQ(c.state(), State::failed);
  }
  ExtensionCheck unread("1.0.0", kOwnDigest);
  EXPECT_EQ(*unread.announced("", "1.0.0", kOwnDigest),
            "the web process extension does not match the program (the extension is unreadable and was handed 1.0.0 "
            "aaaaaaaaaaaa; the program is 1.0.0 aaaaaaaaaaaa)");

  ExtensionCheck silent("1.0.0", kOwnDigest);
  EXPECT_EQ(silent.time_up(),
            "the web process extension did not announce itself within 10 seconds of the first page load");
  EXPECT_EQ(silent.announced(kOwnDigest, "1.0.0", kOwnDigest), std::nullopt);
  EXPECT_EQ(silent.state(), State::failed);  // too late

  ExtensionCheck unwritten("1.0.0", kOwnDigest);
  EXPECT_EQ(unwritten.cannot_start("/run/user/1000: mounted noexec"),
            "the web process extension could not be written: /run/user/1000: mounted noexec");
  EXPECT_EQ(unwritten.time_up(), std::nullopt);
}

}  // namespace
}  // namespace dorv::platform
