/*
 * Exercises the recent-PDF and made-PDF lists and the commands that answer from the recent list.
 * Each list is kept as a JSON array of path texts in the app's data folder. The made list only
 * takes paths from a record of what this run made (append_made_path, MADE_PATHS). That record
 * outlives a single App, so reset_made_paths stands for a new run and is called around every test.
 * The Lists fixture starts with an empty Opened registry and writes the recent file directly
 * through set_recent.
 */
#include "pdffile/lists.h"

#include <sys/stat.h>

#include "fixture.h"
#include "pdffile/opened.h"
#include "pdffile/pdf_commands.h"

namespace dorv::pdffile::testing {
namespace {

class Lists : public Desk {
 protected:
  void SetUp() override {
    reset_made_paths();
    app.manage(std::make_shared<Opened>());
    add_pdf_commands(table);
  }
  void TearDown() override { reset_made_paths(); }
  // The list paths come back as optionals; these helpers assume the scripted data folder is set.
  stdfs::path recent_file() { return *recent_pdf_path(app); }
  stdfs::path made_file() { return *made_pdf_path(app); }
  void set_recent(const PathList& l) {
    stdfs::create_directories(recent_file().parent_path());
    OJson a = OJson::array();
    for (auto& p : l) a.push_back(p.native());
    write_text(recent_file(), a.dump());
  }
  static PathList names(std::initializer_list<const char*> l) { return PathList(l.begin(), l.end()); }
};

TEST_F(Lists, FilesLiveInTheApplicationDataFolder) {
  // Both lists sit side by side in the scripted home's data folder, inside the folder named by the
  // app identifier.
  EXPECT_EQ(recent_file(), tmp / "home/.local/share/com.quorvelbuild.dorvmodel/recent-pdf.json");
  EXPECT_EQ(made_file(), tmp / "home/.local/share/com.quorvelbuild.dorvmodel/made-pdf.json");
}

TEST_F(Lists, ParsingAcceptsOnlyAnArrayOfTexts) {
  struct Case {
    std::string bytes;
    std::optional<PathList> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"[]", PathList{}},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
      {"[\"/a\"] x", std::nullopt},
      {"[\"/a\"][]", std::nullopt},
      {" \t[\"/a b\\\\c\"]\r\n", names({"/a b\\c"})},
      {"[\"/\\u00e9\"]", names({"/\xC3\xA9"})},
      {"\xEF\xBB\xBF[]", std::nullopt},
      {"\"/a\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_path_list(c.bytes), c.want) << c.bytes;
}

TEST_F(Lists, LoadingIsEmptyWhenMissingOrMalformed) {
  EXPECT_TRUE(load_recent_pdfs(app).empty());
  stdfs::create_directories(recent_file().parent_path());
  // One element that is not text makes the whole file read as empty, not just the valid texts.
  write_text(recent_file(), "[\"/a\",2]");
  EXPECT_TRUE(load_recent_pdfs(app).empty());
  write_text(recent_file(), " [\"/a\"]\n");
  EXPECT_EQ(load_recent_pdfs(app), names({"/a"}));
  // A pipe in the list's place reads as no list, without blocking.
  stdfs::remove(recent_file());
  // Opening a named pipe for reading would wait for a writer, so loading must see that the path is
  // not a regular file and give an empty list.
  ASSERT_EQ(::mkfifo(recent_file().c_str(), 0600), 0);
  EXPECT_TRUE(load_recent_pdfs(app).empty());
  // With no data folder there is no list path: loading is empty and the add below writes nothing.
  plat.folders_.data_home.reset();
  EXPECT_TRUE(load_recent_pdfs(app).empty());
  add_recent_pdfs(app, names({"/b"}));  // nowhere to write: nothing happens
}

TEST_F(Lists, AddingPutsPathsInFrontInTheirOrder) {
  struct Case {
    PathList before, add, after;
  };
  // Added paths go first in the order given, followed by the old entries not equal to any of them.
  // Duplicates inside the addition collapse, an empty addition leaves the list as it was, and
  // "/x//a" counts as "/x/a", with the new spelling kept.
  const Case cases[] = {
      {names({"/c", "/a"}), names({"/a", "/b"}), names({"/a", "/b", "/c"})},
      {{}, names({"/a", "/a"}), names({"/a"})},
      {names({"/a", "/b"}), {}, names({"/a", "/b"})},
      {names({"/x//a", "/b"}), names({"/x/a"}), names({"/x/a", "/b"})},
  };
  for (const auto& c : cases) {
    set_recent(c.before);
    add_recent_pdfs(app, c.add);
    EXPECT_EQ(load_recent_pdfs(app), c.after);
  }
  // The file holds the last case's list as compact JSON text with no spaces.
  EXPECT_EQ(read_text(recent_file()), R"(["/x/a","/b"])");
}

TEST_F(Lists, RecentListKeepsThirty) {
  PathList old, add;
  for (int i = 0; i < 30; ++i) old.push_back("/old" + std::to_string(i));
  for (int i = 0; i < 5; ++i) add.push_back("/new" + std::to_string(i));
  set_recent(old);
  add_recent_pdfs(app, add);
  auto got = load_recent_pdfs(app);
  // 30 old plus 5 new makes 35; the list keeps 30, so the 5 new lead and old25 to old29 fall off.
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(PathList(got.begin(), got.begin() + 5), add);
  EXPECT_EQ(PathList(got.begin() + 5, got.end()), PathList(old.begin(), old.begin() + 25));
}

TEST_F(Lists, AListWithAPathThatIsNotTextIsNotWritten) {
  set_recent(names({"/a"}));
  // The byte 0xFF is not valid UTF-8, so this path has no text form; the write is skipped and the
  // earlier list stays.
  add_recent_pdfs(app, {stdfs::path("/bad\xFF.pdf")});
  EXPECT_EQ(read_text(recent_file()), R"(["/a"])");
}

TEST_F(Lists, MadeListTakesOnlyPathsMadeInThisRunAndKeeps500) {
  // A path that append_made_path did not record in this run is ignored, and the made file is not
  // even created.
  add_made_pdf(app, "/d/not-made.pdf");
  EXPECT_FALSE(stdfs::exists(made_file()));

  PathList full;
  for (int i = 0; i < 500; ++i) full.push_back("/m" + std::to_string(i));
  OJson a = OJson::array();
  for (auto& p : full) a.push_back(p.native());
  stdfs::create_directories(made_file().parent_path());
  write_text(made_file(), a.dump());

  // Recording the path first lets add_made_pdf accept it. With 500 entries already stored, the new
  // one goes to the front and m499 drops off the end, leaving m498 last.
  ASSERT_TRUE(append_made_path("/d/made.pdf"));
  add_made_pdf(app, "/d/made.pdf");
  auto got = load_made_pdfs(app);
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), "/d/made.pdf");
  EXPECT_EQ(got.back(), "/m498");
}

TEST_F(Lists, MadeInAnEarlierRunStaysMadeButDoesNotMoveUp) {
  ASSERT_TRUE(append_made_path("/d/a.pdf"));
  ASSERT_TRUE(append_made_path("/d/b.pdf"));
  add_made_pdf(app, "/d/a.pdf");
  add_made_pdf(app, "/d/b.pdf");
  EXPECT_EQ(load_made_pdfs(app), names({"/d/b.pdf", "/d/a.pdf"}));

  // After the reset, only the made-list file still knows a.pdf and b.pdf.
  reset_made_paths();  // a later run
  EXPECT_TRUE(is_made_pdf(app, "/d/a.pdf"));
  // The lookup compares paths, not texts, so the doubled slash still matches.
  EXPECT_TRUE(is_made_pdf(app, "/d//a.pdf"));
  EXPECT_FALSE(is_made_pdf(app, "/d/c.pdf"));
  // A path made in an earlier run is not in this run's record, so adding it again leaves its place
  // in the list unchanged.
  add_made_pdf(app, "/d/a.pdf");
  EXPECT_EQ(load_made_pdfs(app), names({"/d/b.pdf", "/d/a.pdf"}));
}

TEST_F(Lists, BrokenMadePathsLock) {
  ASSERT_TRUE(append_made_path("/d/a.pdf"));
  // With the record's lock broken, lookups answer false and appends fail with "busy".
  MADE_PATHS().break_lock();
  EXPECT_FALSE(path_in_list("/d/a.pdf"));
  EXPECT_EQ(append_made_path("/d/b.pdf").error().text, "busy");
}

TEST_F(Lists, PathFileId) {
  // Pins the ids of two fixed inputs, so any change in how ids are computed shows up here as well
  // as in the commands that match entries by id.
  EXPECT_EQ(path_file_id("abc"), "e71fa2190541574b");
  EXPECT_EQ(path_file_id(""), "cbf29ce484222325");
}

TEST_F(Lists, RecentAnswersExistingAllowedFilesOnly) {
  auto d = tmp / "files";
  write_text(d / "a.pdf", "12345");
  set_mtime(d / "a.pdf", 1700000000);
  write_text(d / "b.txt", "t");
  stdfs::create_directories(d / "c.pdf");
  write_text(d / "old.pdf", "o");
  // A negative modification time: old.pdf exists with an allowed extension, yet it is left out of
  // the answer below.
  set_mtime(d / "old.pdf", -157766400);
  EXPECT_EQ(show(run("dorv_pdf_recent")), "[]");
  // The missing file, the type that is not allowed, the folder named c.pdf and old.pdf are all
  // left out, so only a.pdf remains.
  set_recent({d / "gone.pdf", d / "b.txt", d / "c.pdf", d / "old.pdf", d / "a.pdf"});
  // Each entry carries the path id as its key, the file name, the size in bytes (5 for "12345")
  // and the modification time in milliseconds: 1700000000 seconds times 1000 gives 1700000000000.
  EXPECT_EQ(show(run("dorv_pdf_recent")),
            R"([{"key":")" + path_file_id(d / "a.pdf") + R"(","name":"a.pdf","size":5,"at":1700000000000}])");
  // Entries left out of the answer stay in the stored list.
  EXPECT_EQ(load_recent_pdfs(app).size(), 5u);  // answering changes nothing
}

TEST_F(Lists, ReopenRegistersTheEntryAndMovesItFirst) {
  auto d = tmp / "files";
  PathList l;
  for (int i = 0; i < 6; ++i) {
    l.push_back(d / ("f" + std::to_string(i) + ".pdf"));
    write_text(l.back(), "%PDF-");
  }
  set_recent(l);
  // An id that matches no entry answers null and leaves the list in its order.
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", "0000000000000000"}})), "null");
  EXPECT_EQ(load_recent_pdfs(app), l);

  // The Opened registry starts empty here, so the first reopened file takes slot 0 and moves to
  // the front of the recent list.
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", path_file_id(l[4])}})), "0");
  EXPECT_EQ(load_recent_pdfs(app).front(), l[4]);
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", path_file_id(l[2])}})), "1");
  // Reopening an entry that is already registered answers its old slot rather than a new one.
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", path_file_id(l[4])}})), "0");

  stdfs::remove(l[3]);
  // The id still matches an entry, but the file is gone, so nothing is registered.
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", path_file_id(l[3])}})), "null");

  app.state<Opened>().slots.break_lock();
  // With the registry lock broken no slot can be given and the answer is null, yet the entry still
  // moves to the front.
  EXPECT_EQ(show(run("dorv_pdf_reopen", Json{{"rec", path_file_id(l[5])}})), "null");
  EXPECT_EQ(load_recent_pdfs(app).front(), l[5]);
}

}  // namespace
}  // namespace dorv::pdffile::testing
