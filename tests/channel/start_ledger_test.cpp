// Whose navigation it is, from the main document's reports in their order.
#include "platform/channel/start_ledger.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;
using K = NavigationKind;
using Own = Verdict::Own;

constexpr bool kOwn = true, kForeign = false;
constexpr bool kTrusted = true, kScripted = false;

struct Ledger : ::testing::Test {
  StartLedger ledger;
  StartLedger::Clock::time_point t0 = StartLedger::Clock::now();

  Own own(std::string_view url, K kind, bool gesture = false, bool popups = false) {
    return ledger.navigation({url, kind, gesture}, popups, t0).own;
  }
  // A script's change of location, confirmed at once with no frame counted.
  bool script(std::string_view url, bool gesture = false, bool popups = false, unsigned frames = 0) {
    Verdict v = ledger.navigation({url, K::script, gesture}, popups, t0);
    return v.own == Own::once_confirmed && ledger.confirm(v, frames, t0);
  }
};

TEST_F(Ledger, ANoteIsTakenOnceByItsOwnKindOfRequest) {
  ledger.document(1, kOwn);
  ledger.others(std::nullopt, t0);  // frames around: only notes count
  ledger.note(1, Intent::link, "mailto:a@b.test", kScripted, t0);
  ledger.note(1, Intent::open, "tel:+491", kScripted, t0);
  ledger.note(1, Intent::form, "mailto:f@b.test", kScripted, t0);
  EXPECT_EQ(own("mailto:other@b.test", K::link), Own::no);
  EXPECT_EQ(own("mailto:a@b.test", K::form), Own::no);
  EXPECT_EQ(own("mailto:a@b.test", K::link), Own::yes);
  EXPECT_EQ(own("mailto:a@b.test", K::link), Own::no);  // taken
  EXPECT_EQ(own("tel:+491", K::other), Own::no);        // reloads, back and forward: never
  EXPECT_TRUE(ledger.new_window({"tel:+491", K::other}, t0));
  // A GET submission carries the fields as the query.
  EXPECT_EQ(own("mailto:f@b.test?subject=x&body=y", K::form), Own::yes);
}

TEST_F(Ledger, NotesOfADocumentThatIsGoneOrTooOldCountForNothing) {
  ledger.document(1, kOwn);
  ledger.others(std::nullopt, t0);
  ledger.note(1, Intent::link, "mailto:kept@b.test", kScripted, t0);
  ledger.document(2, kOwn);
  ledger.others(std::nullopt, t0);
  ledger.note(1, Intent::link, "mailto:late@b.test", kScripted, t0);  // from the old document
  EXPECT_EQ(own("mailto:kept@b.test", K::link), Own::no);
  EXPECT_EQ(own("mailto:late@b.test", K::link), Own::no);
  // Well under a second: a note that no request took by then is gone.
  ledger.note(2, Intent::open, "mailto:slow@b.test", kScripted, t0);
  EXPECT_FALSE(ledger.new_window({"mailto:slow@b.test"}, t0 + StartLedger::kNoteLife + 1ms));
  ledger.note(2, Intent::link, "mailto:soon@b.test", kScripted, t0);
  EXPECT_EQ(ledger.navigation({"mailto:soon@b.test", K::link}, false, t0 + StartLedger::kNoteLife).own, Own::yes);
}

TEST_F(Ledger, ADocumentOfAnotherOriginCountsOnlyForWhatTheUserDidInIt) {
  ledger.document(1, kForeign);
  struct Case {
    bool trusted, gesture, own;
  } cases[] = {
      {kScripted, false, false},  // its script alone: a.click(), window.open
      {kScripted, true, false},   // a synthetic click inside the user's one
      {kTrusted, false, false},   // no gesture on the request
      {kTrusted, true, true},
  };
  for (const auto& c : cases) {
    ledger.note(1, Intent::link, "mailto:a@b.test", c.trusted, t0);
    ledger.note(1, Intent::open, "tel:+491", c.trusted, t0);
    EXPECT_EQ(own("mailto:a@b.test", K::link, c.gesture) == Own::yes, c.own) << c.trusted << c.gesture;
    EXPECT_EQ(ledger.new_window({"tel:+491", K::other, c.gesture}, t0), c.own) << c.trusted << c.gesture;
    ledger.document(1, kForeign);  // drops what is left
  }
  // Its script's change of location counts only within the user's event.
  EXPECT_FALSE(script("x-any:thing"));
  EXPECT_FALSE(script("x-any:thing", true));
  ledger.activation(1, t0);
  EXPECT_FALSE(script("x-any:thing", false));
  EXPECT_TRUE(script("x-any:thing", true));
}

TEST_F(Ledger, ALocationChangeWithoutTheUsersEventIsOwnOnlyWhileNothingElseExists) {
  // No document reported yet: anything could be there.
  EXPECT_FALSE(script("mailto:a@b.test"));
  ledger.document(1, kOwn);
  EXPECT_TRUE(script("mailto:a@b.test"));
  EXPECT_FALSE(script("mailto:a@b.test", false, true));  // a popup is open
  EXPECT_EQ(own("mailto:a@b.test", K::link), Own::no);   // links need their note
  EXPECT_EQ(own("mailto:a@b.test", K::other), Own::no);
  // A frame counted when the web process is asked afterwards: one added
  // by the request's own task.
  EXPECT_FALSE(script("mailto:a@b.test", false, false, 1));
  ledger.others(7, t0);  // another document's report changes nothing
  EXPECT_TRUE(script("mailto:a@b.test"));
  // A frame that existed once, even if removed since, stays for the rest of
  // the document's life.
  ledger.others(1, t0);
  EXPECT_FALSE(script("mailto:a@b.test"));
  ledger.document(2, kOwn);
  EXPECT_TRUE(script("mailto:a@b.test"));
  // Back from the page cache with what it had.
  ledger.document(1, kOwn, true);
  EXPECT_FALSE(script("mailto:a@b.test"));
}

TEST_F(Ledger, AFrameThatAppearsBeforeTheConfirmationTakesTheGroundAway) {
  ledger.document(1, kOwn);
  Verdict v = ledger.navigation({"mailto:a@b.test", K::script}, false, t0);
  ASSERT_EQ(v.own, Own::once_confirmed);
  ledger.others(1, t0 + 1ms);  // the frame that made the request, reported after it
  EXPECT_FALSE(ledger.confirm(v, 0, t0 + 2ms));
  // A confirmation too late, or for a document that is gone, counts for nothing.
  ledger.document(2, kOwn);
  v = ledger.navigation({"mailto:a@b.test", K::script}, false, t0);
  EXPECT_FALSE(ledger.confirm(v, 0, t0 + StartLedger::kConfirmWithin + 1ms));
  ledger.document(3, kOwn);
  EXPECT_FALSE(ledger.confirm(v, 0, t0));
}

TEST_F(Ledger, TheUsersEventInTheMainDocumentCountsBesideFramesOnceAndBriefly) {
  ledger.document(1, kOwn);
  ledger.others(1, t0 - 10s);  // a sign-in frame beside it
  EXPECT_FALSE(script("mailto:us@b.test", true));
  ledger.activation(1, t0);
  EXPECT_FALSE(script("mailto:us@b.test", false));  // no gesture: not inside the user's event
  EXPECT_TRUE(script("mailto:us@b.test", true));
  EXPECT_FALSE(script("mailto:us@b.test", true));  // taken
  ledger.activation(1, t0 - StartLedger::kNoteLife - 1ms);
  EXPECT_FALSE(script("mailto:us@b.test", true));  // too long ago
  ledger.activation(2, t0);                        // another document's
  EXPECT_FALSE(script("mailto:us@b.test", true));
  ledger.activation(1, t0);
  EXPECT_FALSE(script("mailto:us@b.test", true, true));  // a popup is open
}

TEST_F(Ledger, AnotherDocumentsEventAroundTheUsersOneTakesTheGroundAway) {
  ledger.document(1, kOwn);
  ledger.others(1, t0 - 10s);
  // A frame that lost focus when the user clicked the page: it ran inside
  // the user's event and may carry the gesture on through a timer.
  ledger.elsewhere(t0 - 100ms);
  ledger.activation(1, t0);
  EXPECT_FALSE(script("mailto:us@b.test", true));
  ledger.activation(1, t0 + StartLedger::kGestureReach + 1ms);
  EXPECT_TRUE(
      ledger.navigation({"mailto:us@b.test", K::script, true}, false, t0 + StartLedger::kGestureReach + 2ms).own ==
      Own::once_confirmed);
  // One that handles an event or appears after the user's event, before
  // the confirmation.
  for (int kind = 0; kind < 2; ++kind) {
    ledger.document(2, kOwn);
    ledger.activation(2, t0);
    Verdict v = ledger.navigation({"mailto:us@b.test", K::script, true}, false, t0 + 1ms);
    ASSERT_EQ(v.own, Own::once_confirmed);
    if (kind == 0)
      ledger.elsewhere(t0 + 2ms);
    else
      ledger.others(2, t0 + 2ms);
    EXPECT_FALSE(ledger.confirm(v, 1, t0 + 3ms)) << kind;
  }
}

TEST_F(Ledger, ARedirectIsOwnWhenItLeadsTheMainDocumentsOwnNavigationOn) {
  ledger.document(1, kOwn);
  ledger.others(1, t0);
  auto start = [&](bool own) {
    ledger.note(1, Intent::link, "https://site.test/write", kScripted, t0);
    Verdict v = ledger.navigation({own ? "https://site.test/write" : "https://site.test/other", K::link}, false, t0);
    ledger.allowed(v, false);
  };
  // Its own link, redirected (also through an https step) to mailto:.
  start(true);
  ledger.main_load_started();
  ledger.allowed(Verdict{}, true);
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::yes);
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::no);  // handed over once
  // A frame's redirect: the main frame's provisional load is elsewhere.
  start(true);
  ledger.main_load_started();
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "https://site.test/write", t0).own, Own::no);
  // A navigation nobody's document started.
  start(false);
  ledger.main_load_started();
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::no);
  // Another navigation of the main frame replaced the own one: before it
  // started (a request that is not its own in between), or after.
  start(true);
  ledger.allowed(Verdict{}, false);
  ledger.main_load_started();
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::no);
  start(true);
  ledger.main_load_started();
  ledger.main_load_started();
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::no);
  // It ended (committed, failed) or a new document came.
  start(true);
  ledger.main_load_started();
  ledger.main_load_ended();
  EXPECT_EQ(ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0).own, Own::no);
  // A location change of the user's click: its redirect holds once confirmed.
  ledger.activation(1, t0 + 1ms);
  ledger.allowed(ledger.navigation({"https://site.test/by-script", K::script, true}, false, t0 + 2ms), false);
  ledger.main_load_started();
  Verdict v = ledger.redirect("mailto:us@b.test", "mailto:us@b.test", t0 + 3s);
  EXPECT_EQ(v.own, Own::once_confirmed);
  EXPECT_TRUE(ledger.confirm(v, 1, t0 + 3s));
}

}  // namespace
}  // namespace dorv::platform
