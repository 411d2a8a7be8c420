/*
 * Runs the document commands end to end on the scripted desk: reading, counting and describing
 * slots, revealing files and listing folder pictures. It also covers reserving copy names, chunked
 * writes, and save-as and export through scripted dialogs. Slots come from an Opened registry set
 * up per test, and writing is allowed only to paths recorded as made, which copy and save-as add.
 * The last written piece moves the finished file into place and puts it on the made and recent
 * lists. The final test swaps in a blocking dialog to show that other commands still answer while
 * save-as waits.
 */
#include "pdffile/pdf_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fixture.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/workfolder_commands.h"

namespace dorv::pdffile::testing {
namespace {

class Pdf : public Desk {
 protected:
  void SetUp() override {
    reset_made_paths();
    add_pdf_commands(table);
    user = stdfs::canonical(tmp.path()) / "user";
    write_text(user / "Plan.pdf", "%PDF-1.7 original");
    open({user / "Plan.pdf"});
  }
  void TearDown() override { reset_made_paths(); }
  void open(std::vector<stdfs::path> launch) { app.manage(std::make_shared<Opened>(std::move(launch))); }
  Opened& opened() { return app.state<Opened>(); }
  stdfs::path slot(std::uint64_t n) { return *opened_file(opened(), n); }

  // A write sends raw bytes with the slot in x-dorv-n (left out when n is empty), the offset text
  // in x-dorv-at and, when given, x-dorv-last to mark the final piece.
  Answer write(std::optional<std::string> n, std::string at, std::string_view body, std::string last = "") {
    Headers h;
    if (n) h.add("x-dorv-n", *n);
    h.add("x-dorv-at", at);
    if (!last.empty()) h.add("x-dorv-last", last);
    return run("dorv_pdf_write", bytes_of(body), std::move(h));
  }
  // An export sends raw bytes with the hex-encoded file name in x-dorv-name and an optional slot.
  Answer export_doc(std::string hex_name, std::string_view body, std::optional<std::string> n = std::nullopt) {
    Headers h;
    h.add("x-dorv-name", hex_name);
    if (n) h.add("x-dorv-n", *n);
    return run("dorv_pdf_export", bytes_of(body), std::move(h));
  }
  stdfs::path user;
};

TEST_F(Pdf, SlotsWithoutLaunchFiles) {
  open({});
  EXPECT_EQ(show(run("dorv_pdf_count")), "0");
  EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(R"({"at":0,"len":1})"))), "error:no file");
  EXPECT_EQ(show(run("dorv_pdf_opened")), "null");
  EXPECT_EQ(show(run("dorv_pdf_reveal")), "error:no file");
  EXPECT_EQ(show(run("dorv_pdf_copy")), "error:no file");
}

TEST_F(Pdf, ReadOpenedAndCount) {
  EXPECT_EQ(show(run("dorv_pdf_count")), "1");
  struct Case {
    const char* keys;
    std::string want;
  };
  // The file holds the 17 bytes of "%PDF-1.7 original". A read starting at 9 gets the 8 bytes left
  // however much it asks for, and a read at or past the end gets 0. A null or absent n means slot
  // 0, and the length is capped by what the file holds.
  const Case cases[] = {
      {R"({"at":0,"len":5})", "bytes:5"},          {R"({"n":null,"at":9,"len":100})", "bytes:8"},
      {R"({"n":0,"at":17,"len":1})", "bytes:0"},   {R"({"at":99,"len":1})", "bytes:0"},
      {R"({"at":0,"len":0})", "bytes:0"},          {R"({"n":1,"at":0,"len":1})", "error:no file"},
      {R"({"at":0,"len":104857600})", "bytes:17"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(c.keys))), c.want) << c.keys;
  auto a = run("dorv_pdf_read", Json::parse(R"({"at":9,"len":8})"));
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), "original");
  EXPECT_EQ(show(run("dorv_pdf_opened", Json{{"n", nullptr}})), R"({"name":"Plan.pdf","size":17})");
  EXPECT_EQ(show(run("dorv_pdf_opened", Json::parse(R"({"n":3})"))), "null");

  // A slot registered for a folder reads as not found, the same as a removed file.
  register_opened(opened(), {user / "sub"});
  stdfs::create_directories(user / "sub");
  EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(R"({"n":1,"at":0,"len":1})"))), "error:not found");

  stdfs::remove(user / "Plan.pdf");
  EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(R"({"at":0,"len":1})"))), "error:not found");
  EXPECT_EQ(show(run("dorv_pdf_opened")), "null");
}

// A slot whose file became a pipe (or a socket) is not found: reading it
// must never block the thread that answers the page.
TEST_F(Pdf, ReadOfWhatIsNoLongerARegularFileIsNotFound) {
  stdfs::remove(user / "Plan.pdf");
  ASSERT_EQ(::mkfifo((user / "Plan.pdf").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  // If the read below blocks on the pipe, this thread opens the pipe's other end after about five
  // seconds (100 waits of 50 ms), so a failing test ends instead of hanging.
  std::thread unblock([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) ::close(::open((user / "Plan.pdf").c_str(), O_RDWR | O_NONBLOCK));
  });
  EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(R"({"at":0,"len":5})"))), "error:not found");
  done = true;
  unblock.join();
}

TEST_F(Pdf, BrokenRegistryLock) {
  opened().slots.break_lock();
  // Counting reads as 0 rather than an error when the registry cannot be locked, while every
  // command that needs a slot's path answers "busy".
  EXPECT_EQ(show(run("dorv_pdf_count")), "0");
  EXPECT_EQ(show(run("dorv_pdf_opened")), "null");
  EXPECT_EQ(show(run("dorv_pdf_read", Json::parse(R"({"at":0,"len":1})"))), "error:busy");
  EXPECT_EQ(show(run("dorv_pdf_copy")), "error:busy");
  EXPECT_EQ(show(write(std::nullopt, "0", "%PDF-")), "error:busy");
  EXPECT_EQ(show(run("dorv_pdf_save_as")), "error:busy");
  EXPECT_EQ(show(export_doc("612e747874", "x")), "error:busy");
}

TEST_F(Pdf, RevealShowsTheFileElseItsFolder) {
  // Slot 1's file is gone but its folder exists; slot 2's folder does not exist either.
  register_opened(opened(), {user / "gone.pdf", tmp / "nowhere" / "x.pdf"});
  EXPECT_EQ(show(run("dorv_pdf_reveal")), "null");
  EXPECT_EQ(show(run("dorv_pdf_reveal", Json::parse(R"({"n":1})"))), "null");
  EXPECT_EQ(show(run("dorv_pdf_reveal", Json::parse(R"({"n":2})"))), "error:no folder");
  // Slot 0 was revealed as a file and slot 1 as its folder; the failed slot 2 sent no request.
  auto req = plat.opener_.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].what, "reveal");
  EXPECT_EQ(req[0].target, (user / "Plan.pdf").string());
  EXPECT_EQ(req[1].what, "folder");
  EXPECT_EQ(req[1].target, user.string());
  // A failing opener's text comes back as the error.
  plat.opener_.fail_with = "no file manager";
  EXPECT_EQ(show(run("dorv_pdf_reveal")), "error:no file manager");
}

TEST_F(Pdf, FolderPicturesSortedByLowerCaseNameWithTheSlotInPlace) {
  auto pics = user / "pics";
  for (auto n : {"b.png", "A.jpg", "c.JPEG", "notes.txt",
                 "\xC3\x89"
                 "b.png",
                 "\xC3\xA9"
                 "a.png"})
    write_text(pics / n, "p");
  stdfs::create_directories(pics / "d.jpg");
  // The launched picture is slot 0. The other four pictures are registered as slots 1 to 4 in
  // sorted order, while notes.txt and the d.jpg folder are left out.
  open({pics / "b.png"});
  // A.jpg b.png c.JPEG éa.png Éb.png; b.png keeps slot 0.
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":0})"))), "[1,0,2,3,4]");
  EXPECT_EQ(slot(1), pics / "A.jpg");
  EXPECT_EQ(slot(3), pics /
                         "\xC3\xA9"
                         "a.png");
  EXPECT_EQ(show(run("dorv_pdf_count")), "5");
  // Again: nothing new.
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":2})"))), "[1,0,2,3,4]");

  register_opened(opened(), {pics / "gone.png", user / "Plan.pdf"});
  // Slot 5 is a missing picture in the same folder. A slot that is not among the listed pictures
  // leads the answer, ahead of the sorted ones.
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":5})"))), "[5,1,0,2,3,4]");
  // A slot whose file is not a picture is refused, an unknown slot gives "no file", and a missing
  // n is an argument error.
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":6})"))), "error:not a picture");
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":9})"))), "error:no file");
  EXPECT_EQ(show(run("dorv_pdf_folder_pics")),
            "error:invalid args `n` for command `dorv_pdf_folder_pics`: command dorv_pdf_folder_pics missing "
            "required key n");
  register_opened(opened(), {tmp / "none" / "x.png"});
  // Listing a folder that does not exist passes the system's error text on.
  EXPECT_EQ(show(run("dorv_pdf_folder_pics", Json::parse(R"({"n":7})"))),
            "error:No such file or directory (os error 2)");
}

TEST_F(Pdf, FolderPicturesAreCappedAt2000PlusTheSlot) {
  auto pics = user / "many";
  stdfs::create_directories(pics);
  for (int i = 0; i < 2500; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "p%04d.png", i);
    std::ofstream(pics / name);
  }
  open({pics / "p2400.png", pics / "p0005.png"});
  // Only the first 2000 names in order are listed, p0000 to p1999. p2400 lies outside them, so it
  // is put in front, giving 2001 entries.
  auto late = Json::parse(run("dorv_pdf_folder_pics", Json::parse(R"({"n":0})")).text);
  ASSERT_EQ(late.size(), 2001u);
  EXPECT_EQ(late[0], 0);
  EXPECT_EQ(slot(late[1].get<std::uint64_t>()), pics / "p0000.png");
  // p0005 is inside the listed range, so it stays in its sorted place at index 5 and the answer
  // keeps 2000 entries.
  auto early = Json::parse(run("dorv_pdf_folder_pics", Json::parse(R"({"n":1})")).text);
  ASSERT_EQ(early.size(), 2000u);
  EXPECT_EQ(early[5], 1);
}

TEST_F(Pdf, CopyReservesFreeNamesWithoutFiles) {
  // A copy registers a new slot for a free name and records it as made, but writes no file.
  EXPECT_EQ(show(run("dorv_pdf_copy")), R"({"n":1,"name":"Plan - DORV.pdf"})");
  EXPECT_FALSE(stdfs::exists(user / "Plan - DORV.pdf"));
  // The reserved name counts as taken, so the next copy of slot 0 gets " 2".
  EXPECT_EQ(show(run("dorv_pdf_copy", Json{{"n", nullptr}})), R"({"n":2,"name":"Plan - DORV 2.pdf"})");
  // Copying a slot whose path is already made answers that same slot.
  EXPECT_EQ(show(run("dorv_pdf_copy", Json::parse(R"({"n":1})"))), R"({"n":1,"name":"Plan - DORV.pdf"})");
  EXPECT_EQ(show(run("dorv_pdf_count")), "3");

  reset_made_paths();  // a new run, where only the first copy's file exists
  write_text(user / "Plan - DORV.pdf", "%PDF-");
  open({user / "Plan.pdf"});
  // In a new run only files on disk count: "Plan - DORV.pdf" exists and " 2" does not, so " 2" is
  // free again.
  EXPECT_EQ(show(run("dorv_pdf_copy")), R"({"n":1,"name":"Plan - DORV 2.pdf"})");
  for (int i = 2; i <= 999; ++i) write_text(user / ("Plan - DORV " + std::to_string(i) + ".pdf"), "");
  reset_made_paths();
  // With every name up to 999 on disk there is no free name.
  EXPECT_EQ(show(run("dorv_pdf_copy")), "error:no free name");

  MADE_PATHS().break_lock();
  stdfs::remove(user / "Plan - DORV 7.pdf");
  // A free name exists again, but recording it needs the made-path lock, so the copy fails with
  // "busy".
  EXPECT_EQ(show(run("dorv_pdf_copy")), "error:busy");
}

TEST_F(Pdf, ChunkedWriteOfACopy) {
  // Slot 0 is the user's file and not made, and a slot text that is not a number is refused the
  // same way.
  EXPECT_EQ(show(write(std::nullopt, "0", "%PDF-x", "1")), "error:not a copy");
  EXPECT_EQ(show(write("abc", "0", "%PDF-x", "1")), "error:not a copy");
  ASSERT_EQ(show(run("dorv_pdf_copy")), R"({"n":1,"name":"Plan - DORV.pdf"})");
  auto target = user / "Plan - DORV.pdf";
  // The first piece must start with the five bytes "%PDF-".
  EXPECT_EQ(show(write("1", "0", "%PDF")), "error:not a PDF");
  // A piece at a non-zero offset needs the partial file that a first piece creates, and none
  // exists yet.
  EXPECT_EQ(show(write("1", "3", "abc")), "error:No such file or directory (os error 2)");
  EXPECT_EQ(show(write("1", "0", "%PDF-")), "5");
  // The answer is the new total length, and "+5" is accepted as offset 5.
  EXPECT_EQ(show(write("1", "+5", "abc")), "8");
  // The offset must equal the length written so far, which is 8 here.
  EXPECT_EQ(show(write("1", "9", "x")), "error:offset does not match");
  // Only "1" marks the last piece; "true" leaves the file unfinished, so the target is not yet
  // present.
  EXPECT_EQ(show(write("1", "8", "de", "true")), "10");
  EXPECT_FALSE(stdfs::exists(target));
  // The last piece moves the partial ".part" file onto the target and puts the target at the front
  // of both lists.
  EXPECT_EQ(show(write("1", "10", "f", "1")), "11");
  EXPECT_EQ(read_text(target), "%PDF-abcdef");
  EXPECT_FALSE(stdfs::exists(user / "Plan - DORV.pdf.part"));
  EXPECT_EQ(load_made_pdfs(app).front(), target);
  EXPECT_EQ(load_recent_pdfs(app).front(), target);

  // Writing it again: the old content stays until the new last piece.
  EXPECT_EQ(show(write("1", "0", "%PDF-new")), "8");
  // New pieces build up in the partial file while the target keeps its old bytes.
  EXPECT_EQ(read_text(target), "%PDF-abcdef");
  EXPECT_EQ(show(write("1", "8", "!", "1")), "9");
  EXPECT_EQ(read_text(target), "%PDF-new!");
}

TEST_F(Pdf, ChunkedWriteRefusals) {
  run("dorv_pdf_copy");
  EXPECT_EQ(show(run("dorv_pdf_write", Json::object())), "error:raw body expected");
  // The offset must be plain decimal digits that fit in 64 bits: a minus sign, empty text, a
  // letter or space around the digits, and one past the largest 64-bit value are all refused.
  for (auto at : {"-5", "", "5a", "18446744073709551616", " 5"})
    EXPECT_EQ(show(write("1", at, "%PDF-")), "error:no offset") << at;
  Headers h;
  h.add("x-dorv-n", "1");
  // Without an x-dorv-at header there is no offset.
  EXPECT_EQ(show(run("dorv_pdf_write", bytes_of("%PDF-"), h)), "error:no offset");
  h.add("x-dorv-at", "0");
  Bytes big(kMaxPiece + 1, 'x');
  std::copy_n("%PDF-", 5, big.begin());
  // One byte over kMaxPiece is refused; exactly kMaxPiece is written and its length is answered.
  EXPECT_EQ(show(run("dorv_pdf_write", big, h)), "error:piece too big");
  big.pop_back();
  EXPECT_EQ(show(run("dorv_pdf_write", big, h)), std::to_string(kMaxPiece));
}

TEST_F(Pdf, MadeFilesOfAnEarlierRunStayWritable) {
  run("dorv_pdf_copy");
  write("1", "0", "%PDF-1", "1");
  auto copy = user / "Plan - DORV.pdf";
  reset_made_paths();
  open({copy});
  // After a new run the copy is slot 0; the made list still holds it, so copying answers slot 0
  // itself.
  EXPECT_EQ(show(run("dorv_pdf_copy")), R"({"n":0,"name":"Plan - DORV.pdf"})");
  // Because the made list still holds it, the earlier run's file can also be written again.
  EXPECT_EQ(show(write(std::nullopt, "0", "%PDF-2", "1")), "6");
  EXPECT_EQ(read_text(copy), "%PDF-2");
}

TEST_F(Pdf, SaveAsProposesCleanedNamesOrAFreeCopyName) {
  struct Case {
    Json keys;
    std::string want;
  };
  const Case cases[] = {
      {Json::object(), "Plan - DORV.pdf"},         {Json{{"name", "  Plan (rev 2).pdf  "}}, "Plan (rev 2).pdf"},
      {Json{{"name", "a/b:c"}}, "abc.pdf"},        {Json{{"name", ".pdf"}}, "Plan - DORV.pdf"},
      {Json{{"name", " \t "}}, "Plan - DORV.pdf"}, {Json{{"name", nullptr}}, "Plan - DORV.pdf"},
  };
  // The scripted dialog answers no path here, so each call ends as a cancel with null; the name
  // proposed to the dialog is checked below.
  for (const auto& c : cases) EXPECT_EQ(show(run("dorv_pdf_save_as", c.keys)), "null") << c.keys.dump();
  auto d = plat.dialogs_.save_dialogs();
  ASSERT_EQ(d.size(), std::size(cases));
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A usable name is cleaned and given ".pdf"; a missing, null, blank or extension-only name
    // falls back to the slot's free copy name.
    EXPECT_EQ(d[i].default_name, cases[i].want) << cases[i].keys.dump();
    EXPECT_EQ(d[i].start_folder, user);
    ASSERT_TRUE(d[i].filter);
    EXPECT_EQ(d[i].filter->name, "PDF");
    EXPECT_EQ(d[i].filter->extensions, std::vector<std::string>{"pdf"});
  }
  EXPECT_EQ(show(run("dorv_pdf_count")), "1");  // cancelled: nothing registered
  EXPECT_EQ(show(run("dorv_pdf_save_as", Json::parse(R"({"n":4})"))), "error:no file");
}

TEST_F(Pdf, SaveAsProtectsOpenedFiles) {
  write_text(user / "Other.pdf", "%PDF-o");
  register_opened(opened(), {user / "Other.pdf"});  // slot 1, opened by the user
  struct Case {
    stdfs::path pick;
    std::string want;
  };
  // Picking a file that is open in some slot saves instead to that file's free copy name, and
  // picking a made path already held keeps its slot. A name without ".pdf" gets it, replacing any
  // other extension, and the same place picked twice gets its earlier slot.
  const Case cases[] = {
      {user / "Plan.pdf", R"({"n":2,"name":"Plan - DORV.pdf"})"},
      {user / "Other.pdf", R"({"n":3,"name":"Other - DORV.pdf"})"},
      {user / "Plan - DORV.pdf", R"({"n":2,"name":"Plan - DORV.pdf"})"},  // made and held: kept
      {user / "New.txt", R"({"n":4,"name":"New.pdf"})"},
      {user / "Typed", R"({"n":5,"name":"Typed.pdf"})"},
      {user / "Up.PDF", R"({"n":6,"name":"Up.PDF"})"},
      {user / "New.pdf", R"({"n":4,"name":"New.pdf"})"},
  };
  for (const auto& c : cases) {
    plat.dialogs_.answer_path(c.pick);
    EXPECT_EQ(show(run("dorv_pdf_save_as")), c.want) << c.pick;
  }
  EXPECT_EQ(slot(2), user / "Plan - DORV.pdf");
  // The chosen places are made: the page may write them.
  EXPECT_EQ(show(write("4", "0", "%PDF-n", "1")), "6");
  EXPECT_EQ(read_text(user / "New.pdf"), "%PDF-n");
  // Other.pdf keeps its bytes, since no write went to it.
  EXPECT_EQ(read_text(user / "Other.pdf"), "%PDF-o");
}

TEST_F(Pdf, ExportWritesTheChosenNameWithItsExtension) {
  auto out = tmp / "out";
  stdfs::create_directories(out);
  struct Case {
    std::string hex;
    stdfs::path pick;
    std::string want, file;
  };
  // The exported file takes the decoded name's extension, lowercased, unless the picked name
  // already ends in it in any case: "Pic" becomes "Pic.png" and "Report.txt" becomes
  // "Report.txt.docx".
  const Case cases[] = {
      {"506c616e2e646f6378", out / "Plan.docx", R"("Plan.docx")", "Plan.docx"},
      {"506c616e2e504e47", out / "Pic", R"("Pic.png")", "Pic.png"},
      {"506c616ezz2e646f6378", out / "Report.txt", R"("Report.txt.docx")", "Report.txt.docx"},
      {"506c616e2e646f6378", out / "Big.DOCX", R"("Big.DOCX")", "Big.DOCX"},
  };
  for (const auto& c : cases) {
    plat.dialogs_.answer_path(c.pick);
    EXPECT_EQ(show(export_doc(c.hex, "body")), c.want) << c.hex;
    EXPECT_EQ(read_text(out / c.file), "body") << c.file;
    // Writing goes through a ".part" file, which is gone once it has been moved onto the target.
    EXPECT_FALSE(stdfs::exists(out / (c.file + ".part")));
  }
  auto d = plat.dialogs_.save_dialogs();
  ASSERT_EQ(d.size(), 4u);
  // The dialog proposes the decoded name and filters on its extension, with the filter named in
  // capitals.
  EXPECT_EQ(d[0].default_name, "Plan.docx");
  EXPECT_EQ(d[0].filter->name, "DOCX");
  EXPECT_EQ(d[0].filter->extensions, std::vector<std::string>{"docx"});
  EXPECT_EQ(d[1].filter->name, "PNG");
  EXPECT_EQ(d[1].filter->extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(d[0].start_folder, user);
  // Export leaves the registry and the recent list alone; no recent file is even created.
  EXPECT_EQ(show(run("dorv_pdf_count")), "1");  // export registers nothing
  EXPECT_FALSE(stdfs::exists(*recent_pdf_path(app)));
}

TEST_F(Pdf, ExportRefusalsAndCancel) {
  EXPECT_EQ(show(run("dorv_pdf_export", Json::object())), "error:raw body expected");
  // These refusals come before any dialog opens: an empty body, a pdf name, a name with no
  // extension, and a missing name header.
  EXPECT_EQ(show(export_doc("506c616e2e646f6378", "")), "error:bad size");
  EXPECT_EQ(show(export_doc("506c616e2e706466", "x")), "error:file type");
  EXPECT_EQ(show(export_doc("506c616e", "x")), "error:file type");
  EXPECT_EQ(show(run("dorv_pdf_export", bytes_of("x"))), "error:file type");
  EXPECT_TRUE(plat.dialogs_.save_dialogs().empty());

  // Slot 7 does not exist, so the dialog starts in the Documents folder; it answers no path, so
  // the export is cancelled.
  EXPECT_EQ(show(export_doc("612e747874", "x", "7")), "null");  // cancelled
  auto d = plat.dialogs_.save_dialogs();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].start_folder, docs());
  // Without a Documents folder the dialog starts where the work folder
  // would lie: in the profile folder.
  plat.folders_.documents_dir.reset();
  EXPECT_EQ(show(export_doc("612e747874", "x", "7")), "null");
  d = plat.dialogs_.save_dialogs();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].start_folder, *plat.folders_.home_dir);
  plat.folders_.home_dir.reset();
  // With neither folder set there is nowhere to start, and the export fails.
  EXPECT_EQ(show(export_doc("612e747874", "x", "7")), "error:no folder");
}

TEST_F(Pdf, ExportFailureLeavesTheOldFile) {
  auto out = tmp / "out";
  write_text(out / "a.txt", "old");
  // A non-empty folder stands where the partial file would go, so writing fails.
  stdfs::create_directories(out / "a.txt.part" / "in-the-way");
  plat.dialogs_.answer_path(out / "a.txt");
  // The system's error text comes back and the old file keeps its content.
  EXPECT_EQ(show(export_doc("612e747874", "new")), "error:Is a directory (os error 21)");
  EXPECT_EQ(read_text(out / "a.txt"), "old");
}

// A dialog that stays open until the test closes it.
class GatedDialogs : public platform::ScriptedDialogs {
 public:
  // opened is fulfilled when the dialog shows, and the test then sets answer; each promise can be
  // set once, so one instance serves one dialog.
  std::promise<void> opened;
  std::promise<std::optional<stdfs::path>> answer;
  std::optional<stdfs::path> save_file(const platform::SaveDialog&) override {
    opened.set_value();
    // Blocks the calling thread until the test sets the answer.
    return answer.get_future().get();
  }
};

class GatedPlatform : public platform::ScriptedPlatform {
 public:
  using ScriptedPlatform::ScriptedPlatform;
  GatedDialogs gated;
  // Every dialog the app opens comes from the gated set.
  platform::Dialogs& dialogs() override { return gated; }
};

TEST(PdfTask, OtherCommandsAreAnsweredWhileADialogIsOpen) {
  TempDir tmp;
  reset_made_paths();
  GatedPlatform plat(tmp.path());
  Config config;
  config.identifier = "com.quorvelbuild.dorvmodel";
  Runtime runtime;
  App app(config, plat, runtime);
  write_text(tmp / "Plan.pdf", "%PDF-");
  app.manage(std::make_shared<Opened>(std::vector<stdfs::path>{stdfs::canonical(tmp / "Plan.pdf")}));
  CommandTable table;
  add_pdf_commands(table);
  const Command* save_as = table.find("dorv_pdf_save_as");
  // Save-as and export run as tasks, so they may wait on a dialog; write runs at once.
  ASSERT_EQ(save_as->runs, Runs::task);
  EXPECT_EQ(table.find("dorv_pdf_export")->runs, Runs::task);
  EXPECT_EQ(table.find("dorv_pdf_write")->runs, Runs::at_once);

  std::promise<Answer> done;
  // Runs save-as on the runtime, where it blocks inside the dialog.
  runtime.spawn([&] {
    Call call;
    call.command = "dorv_pdf_save_as";
    call.payload = Json::object();
    done.set_value(page_answer(save_as->body(app, call)));
  });
  // Waits until the dialog is open, so the count below runs while save-as is still pending.
  plat.gated.opened.get_future().wait();
  Call count;
  count.command = "dorv_pdf_count";
  count.payload = Json::object();
  // The count answers 1, so the open dialog leaves the registry usable.
  EXPECT_EQ(show(page_answer(table.find("dorv_pdf_count")->body(app, count))), "1");
  // Answering the dialog lets save-as register the picked path at slot 1 and finish.
  plat.gated.answer.set_value(stdfs::canonical(tmp.path()) / "Saved.pdf");
  EXPECT_EQ(show(done.get_future().get()), R"({"n":1,"name":"Saved.pdf"})");
  reset_made_paths();
}

}  // namespace
}  // namespace dorv::pdffile::testing
