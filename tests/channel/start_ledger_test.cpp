// Whose navigation it is, from the main document's reports in their order.
#include "platform/channel/start_ledger.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;
using K = NavigationKind;

struct Ledger : ::testing::Test {
  StartLedger ledger;
  StartLedger::Clock::time_point t0 = StartLedger::Clock::now();
};

TEST_F(Ledger, ANoteIsTakenOnceByItsOwnKindOfRequest) {
  ledger.document(1);
  ledger.others();  // frames around: only notes count
  ledger.note(1, Intent::link, "mailto:a@b.test", t0);
  ledger.note(1, Intent::open, "tel:+491", t0);
  ledger.note(1, Intent::form, "mailto:f@b.test", t0);
  EXPECT_FALSE(ledger.navigation("mailto:other@b.test", K::link, false, t0));
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::form, false, t0));
  EXPECT_TRUE(ledger.navigation("mailto:a@b.test", K::link, false, t0));
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::link, false, t0));  // taken
  EXPECT_FALSE(ledger.navigation("tel:+491", K::other, false, t0));        // reloads, redirects: never
  EXPECT_TRUE(ledger.new_window("tel:+491", t0));
  // A GET submission carries the fields as the query.
  EXPECT_TRUE(ledger.navigation("mailto:f@b.test?subject=x&body=y", K::form, false, t0));
}

TEST_F(Ledger, NotesOfADocumentThatIsGoneOrTooOldCountForNothing) {
  ledger.document(1);
  ledger.others();
  ledger.note(1, Intent::link, "mailto:kept@b.test", t0);
  ledger.document(2);
  ledger.others();
  ledger.note(1, Intent::link, "mailto:late@b.test", t0);  // from the old document
  EXPECT_FALSE(ledger.navigation("mailto:kept@b.test", K::link, false, t0));
  EXPECT_FALSE(ledger.navigation("mailto:late@b.test", K::link, false, t0));
  ledger.note(2, Intent::open, "mailto:slow@b.test", t0);
  EXPECT_FALSE(ledger.new_window("mailto:slow@b.test", t0 + StartLedger::kNoteLife + 1s));
}

TEST_F(Ledger, ALocationChangeIsTheMainDocumentsOnlyWhileNothingElseExists) {
  // No document reported yet: anything could be there.
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
  ledger.document(1);
  EXPECT_TRUE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::script, true, t0));  // a popup is open
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::link, false, t0));   // links need their note
  ledger.others(7);                                                         // another document's report changes nothing
  EXPECT_TRUE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
  // A frame that existed once, even if removed since, stays for the rest of
  // the document's life.
  ledger.others(1);
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
  ledger.document(2);
  EXPECT_TRUE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
  // Back from the page cache with what it had.
  ledger.document(1, true);
  EXPECT_FALSE(ledger.navigation("mailto:a@b.test", K::script, false, t0));
}

}  // namespace
}  // namespace dorv::platform
