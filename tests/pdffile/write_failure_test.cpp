// What the document commands promise when the disk fails them: the old file
// stays whole, the answer carries the system's text, and nothing is
// answered as written that is not on disk.
#include <cerrno>

#include "base/os_error.h"
#include "fixture.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/pdf_commands.h"
#include "pdffile/piece_write.h"
#include "pdffile/work_dir.h"
#include "pdffile/workfolder_commands.h"
#include "platform/testing/faulty_file_system.h"

namespace dorv::pdffile::testing {
namespace {

using Op = fs::FaultyFileSystem::Op;

struct Fault {
  const char* what;
  Op op;
  bool full_disk = false;
};
const Fault kFaults[] = {
    {"write", Op::write}, {"full disk", Op::write, true}, {"sync", Op::sync},
    {"close", Op::close}, {"rename", Op::rename},
};

class WriteFailure : public Desk {
 protected:
  void SetUp() override {
    reset_made_paths();
    add_workfolder_commands(table);
    add_pdf_commands(table);
    plat.files_ = &faulty;
  }
  void TearDown() override { reset_made_paths(); }

  // Arms the fault for the next operation of its kind; the text it gives.
  std::string arm(const Fault& f) {
    faulty.reset();
    if (f.full_disk) {
      faulty.fill_disk_at_write(1);
      return os_error_text(ENOSPC);
    }
    faulty.fail_nth(f.op, 1, os_error(EIO));
    return os_error_text(EIO);
  }
  Answer put(const std::string& command, Headers h, std::string_view body) {
    return run(command, bytes_of(body), std::move(h));
  }
  // The program opened with user/Plan.pdf, copied as its companion file:
  // target is the copy, the one the PDF commands write.
  void copy_opened_pdf(stdfs::path& target) {
    const stdfs::path user = stdfs::canonical(tmp.path()) / "user";
    write_text(user / "Plan.pdf", "%PDF-1.7 original");
    app.manage(std::make_shared<Opened>(std::vector<stdfs::path>{user / "Plan.pdf"}));
    ASSERT_EQ(show(run("dorv_pdf_copy")), R"({"n":1,"name":"Plan - DORV.pdf"})");
    target = user / "Plan - DORV.pdf";
  }
  // The names in a folder, to see that no temporary file stayed behind.
  static std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::FaultyFileSystem faulty{fs::disk_files()};
};

TEST_F(WriteFailure, WorkFolderWriteKeepsTheOldFileAndAnswersTheError) {
  const stdfs::path root = *work_dir(app);
  for (const auto& f : kFaults) {
    write_text(root / "m.ifc", "old");
    Headers first;
    first.add("x-dorv-path", "m.ifc");
    first.add("x-dorv-at", "0");
    ASSERT_EQ(show(put("dorv_write", first, "abc")), "3") << f.what;
    Headers last;
    last.add("x-dorv-path", "m.ifc");
    last.add("x-dorv-at", "3");
    last.add("x-dorv-last", "1");
    const std::string text = arm(f);
    EXPECT_EQ(show(put("dorv_write", last, "d")), "error:" + text) << f.what;
    EXPECT_EQ(read_text(root / "m.ifc"), "old") << f.what;
    faulty.reset();
  }
}

// Each piece but the last starts its write-back as it lands; the disk order
// stays: no target until the last piece is flushed and renamed, whether the
// upload stops or the final flush fails. A write-back that cannot start is
// only a hint refused: the piece is written all the same.
TEST_F(WriteFailure, PiecesStartTheirWriteBackAndAnUnfinishedUploadLeavesNoTarget) {
  const stdfs::path root = *work_dir(app);
  auto piece = [&](std::uint64_t at, std::string_view body, bool last) {
    Headers h;
    h.add("x-dorv-path", "up.ifc");
    h.add("x-dorv-at", std::to_string(at));
    if (last) h.add("x-dorv-last", "1");
    return show(put("dorv_write", h, body));
  };
  faulty.reset();
  EXPECT_EQ(piece(0, "abc", false), "3");
  EXPECT_EQ(piece(3, "def", false), "6");
  EXPECT_EQ(piece(6, "", false), "6");  // nothing to send on its way
  EXPECT_EQ(faulty.count(Op::writeback), 2);
  EXPECT_EQ(faulty.count(Op::sync), 0);
  // Stopped here: the bytes are in the part file only.
  EXPECT_EQ(names_in(root), std::vector<std::string>{"up.ifc.part"});

  faulty.fail_nth(Op::writeback, 1, os_error(EINVAL));
  EXPECT_EQ(piece(6, "ghi", false), "9");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"up.ifc.part"});
  faulty.fail_nth(Op::write, 1, os_error(EIO));
  EXPECT_EQ(piece(9, "jkl", false), "error:" + os_error_text(EIO));

  faulty.reset();
  EXPECT_EQ(piece(0, "abc", false), "3");
  faulty.fail_nth(Op::sync, 1, os_error(EIO));
  EXPECT_EQ(piece(3, "def", true), "error:" + os_error_text(EIO));
  EXPECT_EQ(names_in(root), std::vector<std::string>{"up.ifc.part"});

  faulty.reset();
  EXPECT_EQ(piece(0, "abc", false), "3");
  EXPECT_EQ(piece(3, "def", true), "6");
  // The last piece is flushed whole instead.
  EXPECT_EQ(faulty.count(Op::writeback), 1);
  EXPECT_EQ(faulty.count(Op::sync), 1);
  EXPECT_EQ(names_in(root), std::vector<std::string>{"up.ifc"});
  EXPECT_EQ(read_text(root / "up.ifc"), "abcdef");
}

TEST_F(WriteFailure, PdfWriteKeepsTheOldFileAndAnswersTheError) {
  stdfs::path target;
  ASSERT_NO_FATAL_FAILURE(copy_opened_pdf(target));
  write_text(target, "%PDF-old");
  for (const auto& f : kFaults) {
    Headers h;
    h.add("x-dorv-n", "1");
    h.add("x-dorv-at", "0");
    h.add("x-dorv-last", "1");
    const std::string text = arm(f);
    EXPECT_EQ(show(put("dorv_pdf_write", h, "%PDF-new")), "error:" + text) << f.what;
    EXPECT_EQ(read_text(target), "%PDF-old") << f.what;
    faulty.reset();
  }
}

// A PDF in pieces on a file system that refuses the write-back hint is
// written whole; a final flush that fails still fails the last piece.
TEST_F(WriteFailure, PdfPiecesWhoseWriteBackHintIsRefusedAreWritten) {
  stdfs::path target;
  ASSERT_NO_FATAL_FAILURE(copy_opened_pdf(target));
  auto piece = [&](std::uint64_t at, std::string_view body, bool last) {
    Headers h;
    h.add("x-dorv-n", "1");
    h.add("x-dorv-at", std::to_string(at));
    if (last) h.add("x-dorv-last", "1");
    return show(put("dorv_pdf_write", h, body));
  };
  for (bool flush_fails : {false, true}) {
    faulty.reset();
    faulty.fail_nth(Op::writeback, 1, os_error(EOPNOTSUPP));
    EXPECT_EQ(piece(0, "%PDF-1.7 ", false), "9");
    if (flush_fails) faulty.fail_nth(Op::sync, 1, os_error(EIO));
    EXPECT_EQ(piece(9, "new", true), flush_fails ? "error:" + os_error_text(EIO) : "12");
    EXPECT_EQ(faulty.count(Op::writeback), 1);
  }
  EXPECT_EQ(read_text(target), "%PDF-1.7 new");  // from the first round; the second left it
  EXPECT_TRUE(stdfs::exists(fs::part_path(target)));
  faulty.reset();
}

TEST_F(WriteFailure, ListFileStaysWholeWhenItsWriteFails) {
  const stdfs::path a = tmp / "a.pdf", b = tmp / "b.pdf";
  write_text(a, "%PDF-a");
  write_text(b, "%PDF-b");
  add_recent_pdfs(app, {a});
  const stdfs::path list = *recent_pdf_path(app);
  const std::string before = read_text(list);
  ASSERT_NE(before.find("a.pdf"), std::string::npos);
  for (const auto& f : kFaults) {
    arm(f);
    add_recent_pdfs(app, {b});
    EXPECT_EQ(read_text(list), before) << f.what;
    EXPECT_EQ(names_in(list.parent_path()), std::vector<std::string>{"recent-pdf.json"}) << f.what;
    EXPECT_EQ(load_recent_pdfs(app), PathList{a}) << f.what;
    faulty.reset();
  }
  add_recent_pdfs(app, {b});
  EXPECT_EQ(load_recent_pdfs(app), (PathList{b, a}));
}

}  // namespace
}  // namespace dorv::pdffile::testing
