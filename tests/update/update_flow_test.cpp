/*
 * Tests of the flow that asks before it updates. Each test scripts the dialog's answer and routes
 * the shared site, then runs update_install_flow_after with a zero duration. It then checks the
 * recorded message boxes, the status seen through update_status, the busy flag, and what the
 * scripted installer recorded.
 */
#include "update/update_flow.h"

#include "update/update_command.h"
#include "update_fixture.h"

namespace dorv::update {
namespace {

using namespace testing;

struct FlowTest : UpdateFixture {
  // The zero duration means each test calls the flow directly and makes no wait of its own before
  // checking.
  void flow() { update_install_flow_after(app, std::chrono::milliseconds(0)); }
};

// The offered version equals config.version (1.0.0), so there is nothing newer: no dialog is
// shown, the state is "none" and busy is released.
TEST_F(FlowTest, NoNewerVersionShowsNoDialog) {
  offer("1.0.0");
  flow();
  EXPECT_TRUE(platform.dialogs_.messages().empty());
  EXPECT_EQ(update_status(app, "status")["state"], "none");
  EXPECT_FALSE(upd->busy.load());
}

// Declining with "Later" leaves the offer "ready" and installs nothing, but a later "install"
// command still installs and restarts without asking a second time.
TEST_F(FlowTest, LaterKeepsTheOfferAndAPageInstallNeedsNoFurtherDialog) {
  offer("1.1.0");
  platform.dialogs_.answer_message(false);
  flow();
  auto asked = platform.dialogs_.messages();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "DORV Model update");
  EXPECT_EQ(asked[0].text,
            "DORV Model 1.1.0 is ready. You have 1.0.0.\n\nThe update downloads now and its progress shows in the "
            "window title and the bottom bar. Then DORV Model closes, updates and opens again by itself.\n\nSave "
            "your work before you start.");
  EXPECT_EQ(asked[0].kind, platform::MessageKind::info);
  EXPECT_EQ(asked[0].buttons, platform::MessageButtons::accept_decline);
  EXPECT_EQ(asked[0].accept_label, "Update now");
  EXPECT_EQ(asked[0].decline_label, "Later");
  EXPECT_EQ(status().state, "ready");
  EXPECT_FALSE(upd->busy.load());
  EXPECT_TRUE(platform.installer_.installed().empty());

  update_status(app, "install");
  // The install runs while busy is set, so the test polls it every 10 ms for at most 1000 rounds
  // (10 s) before checking the installer.
  for (int i = 0; i < 1000 && upd->busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform.installer_.installed().size(), 1u);
  EXPECT_EQ(platform.installer_.restarts(), 1);
  EXPECT_EQ(platform.dialogs_.messages().size(), 1u);
}

// With product_name reset, the dialog titles use "DORV". The package route answers 404, so after
// "Update now" a warning with a single OK button quotes the error in backticks, and the window
// title is back to its saved form.
TEST_F(FlowTest, UpdateNowThenAFailedDownloadShowsTheNotice) {
  config.product_name.reset();
  offer("1.1.0", 1000, nullptr, {{"status", 404}});
  platform.dialogs_.answer_message(true);
  flow();
  auto asked = platform.dialogs_.messages();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "DORV update");
  EXPECT_EQ(asked[1].title, "DORV update");
  EXPECT_EQ(asked[1].kind, platform::MessageKind::warning);
  EXPECT_EQ(asked[1].buttons, platform::MessageButtons::ok);
  EXPECT_EQ(asked[1].text,
            "The update did not finish. DORV keeps working as it is. Try again from the update icon in the bottom "
            "bar.\n\n`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(window().title(), "DORV Model");
  EXPECT_FALSE(upd->busy.load());
}

// A preset busy flag stands for a check the page already has running. The flow must show nothing,
// send no request to the site and leave the flag set.
TEST_F(FlowTest, APageCheckStillRunningKeepsTheFlowOut) {
  offer("1.1.0");
  upd->busy = true;
  flow();
  EXPECT_TRUE(platform.dialogs_.messages().empty());
  EXPECT_TRUE(site->requests().empty());
  EXPECT_TRUE(upd->busy.load());  // still the page's
}

}  // namespace
}  // namespace dorv::update
