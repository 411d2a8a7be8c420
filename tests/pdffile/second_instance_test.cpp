/*
 * Tests on_second_instance, which takes a later launch's arguments and that launch's folder. The
 * first argument is skipped and the rest are resolved against the folder. Existing files get or
 * keep a slot in Opened and go to the front of the recent list. The main window is brought forward
 * and sent the files' slot numbers by script.
 */
#include "pdffile/second_instance.h"

#include "fixture.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"

namespace dorv::pdffile::testing {
namespace {

class SecondLaunch : public Desk {
 protected:
  void SetUp() override {
    files = stdfs::canonical(tmp.path()) / "files";
    for (auto n : {"a.pdf", "b.pdf", "c.png"}) write_text(files / n, "x");
    // Slots follow this order: a.pdf is 0, b.pdf is 1, c.png is 2.
    app.manage(std::make_shared<Opened>(std::vector<stdfs::path>{files / "a.pdf", files / "b.pdf", files / "c.png"}));
    platform::WindowSpec spec;
    spec.label = "main";
    plat.windows_.create(spec);
  }
  std::vector<std::string> actions() { return plat.window("main")->actions(); }
  stdfs::path files;
};

TEST_F(SecondLaunch, KnownFileKeepsItsSlotAndMovesToTheFrontOfTheRecentList) {
  add_recent_pdfs(app, {files / "a.pdf"});
  // c.png already holds slot 2 and is listed as [2]; notes.txt was never written and gets no slot
  // and no place in the list.
  on_second_instance(app, {{"dorv", "c.png", "notes.txt"}, files.string()});
  EXPECT_EQ(actions(), (std::vector<std::string>{"unminimize", "show", "focus",
                                                 "eval:window.__dorvPdfMore && window.__dorvPdfMore([2]);"}));
  EXPECT_EQ(load_recent_pdfs(app), (PathList{files / "c.png", files / "a.pdf"}));
  EXPECT_EQ(opened_count(app.state<Opened>()), 3u);
}

TEST_F(SecondLaunch, NewFilesGetNewSlotsResolvedAgainstTheLaunchFolder) {
  write_text(files / "more" / "d.pdf", "x");
  write_text(files / "more" / "e.zip", "x");
  // d.pdf and e.zip take the next free slots, 3 and 4, though e.zip is no PDF.
  on_second_instance(app, {{"dorv", "d.pdf", "e.zip"}, (files / "more").string()});
  EXPECT_EQ(actions().back(), "eval:window.__dorvPdfMore && window.__dorvPdfMore([3,4]);");
  EXPECT_EQ(*opened_file(app.state<Opened>(), 4), files / "more" / "e.zip");
}

TEST_F(SecondLaunch, WithoutFilesTheWindowComesForwardAndNoScriptRuns) {
  on_second_instance(app, {{"dorv"}, files.string()});
  EXPECT_EQ(actions(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(SecondLaunch, WithoutTheWindowFilesAreStillRecordedAndRegistered) {
  plat.windows_.close("main");
  write_text(files / "late.pdf", "x");
  on_second_instance(app, {{"dorv", "late.pdf"}, files.string()});
  // Three slots from SetUp plus late.pdf makes four.
  EXPECT_EQ(opened_count(app.state<Opened>()), 4u);
  EXPECT_EQ(load_recent_pdfs(app).front(), files / "late.pdf");
}

}  // namespace
}  // namespace dorv::pdffile::testing
