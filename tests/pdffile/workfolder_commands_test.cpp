/*
 * Tests the work-folder commands that add_workfolder_commands puts in the fixture's table, each
 * given a path relative to the work folder. dorv_write takes its piece as the raw body and its
 * path, offset and last flag from x-dorv-* headers. It appends to a ".part" file and renames that
 * over the target only at the last piece. Further tests plant links, hard links, named pipes and a
 * racing rename to see that no command writes outside the work folder or blocks.
 */
#include "pdffile/workfolder_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "pdffile/work_dir.h"

namespace dorv::pdffile::testing {
namespace {

class WorkFolder : public Desk {
 protected:
  void SetUp() override {
    // Commands must be in the table before run can reach them; work_dir also makes the folder.
    add_workfolder_commands(table);
    root = *work_dir(app);
  }
  stdfs::path root;

  // Sends one piece; a missing at or an empty last leaves that header out.
  Answer write(std::string path, std::optional<std::string> at, std::string_view body, std::string last = "") {
    Headers h;
    h.add("x-dorv-path", std::move(path));
    if (at) h.add("x-dorv-at", *at);
    if (!last.empty()) h.add("x-dorv-last", last);
    return run("dorv_write", bytes_of(body), std::move(h));
  }
};

TEST_F(WorkFolder, ListShowsPlainItemsInTheirRecordOrder) {
  write_text(root / "plan.ifc", std::string(20480, 'x'));
  set_mtime(root / "plan.ifc", 1700000000);
  stdfs::create_directories(root / "sub");
  write_text(root / ".git" / "x", "");
  write_text(root / ".x", "");
  write_text(root / "old.txt", "o");
  set_mtime(root / "old.txt", -157766400);  // 1965
  stdfs::create_symlink(root / "plan.ifc", root / "link.ifc");
  stdfs::create_directory_symlink(root / "sub", root / "junction");

  // Of the seven entries only plan.ifc, sub and old.txt are listed: names starting with a dot and
  // links to files or folders are left out.
  auto a = run("dorv_list", Json{{"dir", ""}});
  ASSERT_EQ(a.kind, Answer::Kind::json) << a.text;
  auto list = Json::parse(a.text);
  std::map<std::string, Json> by_name;
  for (auto& e : list) by_name[e["name"]] = e;
  EXPECT_EQ(by_name.size(), 3u) << a.text;
  // at is the modification time in milliseconds, 1700000000 s becoming 1700000000000; times before
  // 1970 show as 0.
  EXPECT_EQ(by_name["old.txt"]["at"], 0);
  EXPECT_EQ(by_name["sub"]["dir"], true);
  EXPECT_EQ(by_name["sub"]["size"], 0);  // not the file system's block size
  EXPECT_NE(a.text.find(R"({"name":"plan.ifc","dir":false,"size":20480,"at":1700000000000})"), std::string::npos)
      << a.text;
}

TEST_F(WorkFolder, ListOfMissingOrOutsideFolders) {
  // A missing folder lists as empty; a path out of the work folder, by .. or by a link, is
  // refused.
  EXPECT_EQ(show(run("dorv_list", Json{{"dir", "nothing/here"}})), "[]");
  EXPECT_EQ(show(run("dorv_list", Json{{"dir", "../x"}})), "error:bad path");
  stdfs::create_directory_symlink(tmp.path(), root / "out");
  EXPECT_EQ(show(run("dorv_list", Json{{"dir", "out"}})), "error:bad path");
  write_text(root / "in" / "a.txt", "a");
  EXPECT_EQ(Json::parse(run("dorv_list", Json{{"dir", "in"}}).text).size(), 1u);
  // A link to a folder inside lists that folder.
  stdfs::create_directory_symlink(root / "in", root / "in.link");
  EXPECT_EQ(Json::parse(run("dorv_list", Json{{"dir", "in.link"}}).text).size(), 1u);
}

TEST_F(WorkFolder, ReadIsBoundedByFileAndPieceSize) {
  write_text(root / "small.bin", "0123456789");
  auto big = root / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  // 40 MiB, more than one read returns.
  stdfs::resize_file(big, 40u << 20);
  stdfs::create_directories(root / "folder");
  struct Case {
    std::string path;
    std::uint64_t at, len;
    std::string want;
  };
  // A read ends at the file's end, so 8 + 100 on ten bytes gives 2 and a start at or past the end
  // gives 0; it never returns more than 33554432 bytes (32 MiB) at once, and a folder counts as
  // not found.
  const Case cases[] = {
      {"small.bin", 2, 3, "bytes:3"},      {"small.bin", 8, 100, "bytes:2"},
      {"small.bin", 10, 5, "bytes:0"},     {"small.bin", 99, 5, "bytes:0"},
      {"small.bin", 0, 0, "bytes:0"},      {"big.bin", 0, 100000000, "bytes:33554432"},
      {"folder", 0, 1, "error:not found"}, {"missing.bin", 0, 1, "error:not found"},
      {"../x", 0, 1, "error:bad path"},    {"nope/x.bin", 0, 1, "error:not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(run("dorv_read", Json{{"path", c.path}, {"at", c.at}, {"len", c.len}})), c.want) << c.path;
  auto a = run("dorv_read", Json::parse(R"({"path":"small.bin","at":2,"len":3})"));
  EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), "234");
  auto missing_len = run("dorv_read", Json::parse(R"({"path":"small.bin","at":0})"));
  // A missing len is refused with the argument parser's text.
  EXPECT_EQ(show(missing_len),
            "error:invalid args `len` for command `dorv_read`: command dorv_read missing required key len");
}

TEST_F(WorkFolder, WriteInPiecesReplacesTheTargetOnlyAtTheLastPiece) {
  write_text(root / "m.ifc", "old");
  // The answer is the part file's new length, 4 here.
  EXPECT_EQ(show(write("m.ifc", "0", "abcd")), "4");
  EXPECT_EQ(read_text(root / "m.ifc"), "old");
  EXPECT_EQ(read_text(root / "m.ifc.part"), "abcd");
  // A piece must start exactly at the part file's length: 5 against 4 is refused, while "+4" reads
  // as 4.
  EXPECT_EQ(show(write("m.ifc", "5", "x")), "error:offset does not match");
  EXPECT_EQ(show(write("m.ifc", "+4", "ef")), "6");
  EXPECT_EQ(read_text(root / "m.ifc"), "old");
  // Neither "true" nor "01" marks the last piece; only "1" does here, and an empty last piece
  // still moves the part over the target.
  EXPECT_EQ(show(write("m.ifc", "6", "g", "true")), "7");
  EXPECT_EQ(show(write("m.ifc", "7", "h", "01")), "8");
  EXPECT_EQ(read_text(root / "m.ifc"), "old");
  EXPECT_EQ(show(write("m.ifc", "8", "", "1")), "8");
  EXPECT_EQ(read_text(root / "m.ifc"), "abcdefgh");
  EXPECT_FALSE(stdfs::exists(root / "m.ifc.part"));

  // A single piece at 0 marked last writes the target straight away.
  EXPECT_EQ(show(write("one.txt", "0", "whole", "1")), "5");
  EXPECT_EQ(read_text(root / "one.txt"), "whole");
}

TEST_F(WorkFolder, WritePathHeaderIsFormDecoded) {
  struct Case {
    std::string header, file;
  };
  // The header is decoded as a form value: %2F gives a slash, + a space, & ends the value so
  // c&d.pdf writes c, = stays, and a % without two hex digits stays as it is.
  const Case cases[] = {
      {"plans%2Fa+b.pdf", "plans/a b.pdf"}, {"a%26b.pdf", "a&b.pdf"}, {"c&d.pdf", "c"},
      {"caf%C3%A9.txt", "caf\xC3\xA9.txt"}, {"100%.txt", "100%.txt"}, {"p=q.txt", "p=q.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(write(c.header, "0", "z", "1")), "1") << c.header;
    EXPECT_EQ(read_text(root / c.file), "z") << c.header;
  }
  // Raw non-ASCII bytes in the header give no path at all, while a %FF that is no UTF-8 decodes to
  // U+FFFD.
  EXPECT_EQ(show(write("caf\xC3\xA9.txt", "0", "z", "1")), "error:no path");
  EXPECT_EQ(form_value("%FF.txt"), "\xEF\xBF\xBD.txt");
}

TEST_F(WorkFolder, WriteRefusals) {
  // JSON arguments instead of a raw body, a body without x-dorv-path, and an offset that is
  // missing, negative or above 2^64 - 1 are refused.
  EXPECT_EQ(show(run("dorv_write", Json::object())), "error:raw body expected");
  EXPECT_EQ(show(run("dorv_write", Bytes{1})), "error:no path");
  EXPECT_EQ(show(write("a.bin", "-1", "x")), "error:no offset");
  EXPECT_EQ(show(write("a.bin", std::nullopt, "x")), "error:no offset");
  EXPECT_EQ(show(write("a.bin", "18446744073709551616", "x")), "error:no offset");
  EXPECT_EQ(show(write("../a.bin", "0", "x")), "error:bad path");
  // A piece past 0 with no part file fails with the system's no-such-file text.
  EXPECT_EQ(show(write("b.bin", "7", "x")), "error:No such file or directory (os error 2)");

  Headers h;
  h.add("x-dorv-path", "big.bin");
  h.add("x-dorv-at", "0");
  // kMaxPiece bytes is the largest piece taken; one byte more is refused.
  EXPECT_EQ(show(run("dorv_write", Bytes(kMaxPiece + 1), h)), "error:piece too big");
  EXPECT_EQ(show(run("dorv_write", Bytes(kMaxPiece), h)), std::to_string(kMaxPiece));
}

// A first piece starts its part file afresh: a link of any kind under the
// part name is removed, never written through.
TEST_F(WorkFolder, WriteNeverFollowsALinkAtThePartName) {
  auto victim = tmp / "victim.txt";
  write_text(victim, "keep");
  // t.txt.part links to a file outside the work folder.
  stdfs::create_symlink(victim, root / "t.txt.part");
  EXPECT_EQ(show(write("t.txt", "0", "evil", "1")), "4");
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_EQ(read_text(root / "t.txt"), "evil");
  EXPECT_FALSE(stdfs::is_symlink(root / "t.txt"));

  // A hard link shares the victim's data; the first piece replaces the name, so the victim keeps
  // its text and the new part file holds the piece.
  stdfs::create_hard_link(victim, root / "h.txt.part");
  EXPECT_EQ(show(write("h.txt", "0", "evil")), "4");
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_EQ(read_text(root / "h.txt.part"), "evil");
  // A later piece never writes into a part file that has another name.
  stdfs::remove(root / "h.txt.part");
  stdfs::create_hard_link(victim, root / "h.txt.part");
  // The answer is the same no-such-file text as when no part file exists, and no target is made.
  EXPECT_EQ(show(write("h.txt", "4", "more", "1")), "error:No such file or directory (os error 2)");
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_FALSE(stdfs::exists(root / "h.txt"));

  stdfs::create_symlink(victim, root / "l.txt");
  // A target name that is itself a link is refused outright.
  EXPECT_EQ(show(write("l.txt", "0", "evil", "1")), "error:bad path");
  EXPECT_EQ(read_text(victim), "keep");
}

// Another process swaps a folder of the path for a link to outside while
// pieces are written: no write lands outside, whatever the timing, whether
// the link names outside by an absolute path or by "..".
TEST_F(WorkFolder, WritesStayInsideWhileAFolderIsSwappedForALink) {
  auto outside = tmp / "outside";
  stdfs::create_directories(outside);
  // Once with the link naming outside absolutely, once relative to root through "..".
  for (const stdfs::path& target : {outside, stdfs::relative(outside, root)}) {
    stdfs::remove_all(root / "sub");
    stdfs::remove_all(root / "sub.link");
    stdfs::create_directories(root / "sub");
    std::atomic<bool> stop{false};
    stdfs::create_directory_symlink(target, root / "sub.link");
    std::thread swapper([&] {
      // sub is a folder, then a link to outside, back and forth, each swap
      // one atomic exchange of the two names.
      while (!stop)
        ::renameat2(AT_FDCWD, (root / "sub").c_str(), AT_FDCWD, (root / "sub.link").c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < 3000; ++i) {
      // Answers are ignored, as pieces may fail while sub is a link; the check is only that
      // outside stays empty.
      write("sub/x.txt", "0", "piece", "");
      write("sub/x.txt", "5", "-end", "1");
    }
    stop = true;
    swapper.join();
    EXPECT_TRUE(stdfs::is_empty(outside)) << target;
  }
}

TEST_F(WorkFolder, WhatIsNotARegularFileIsNotFoundAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((root / "pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "w.bin.part").c_str(), 0600), 0);
  // Should a command block on a pipe, the other end is opened after a while
  // so the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    // Waits up to 100 times 50 ms, five seconds, before opening both pipes from its side.
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    for (const char* name : {"pipe.bin", "w.bin.part"}) ::close(::open((root / name).c_str(), O_RDWR | O_NONBLOCK));
  });
  EXPECT_EQ(show(run("dorv_read", Json{{"path", "pipe.bin"}, {"at", 0}, {"len", 10}})), "error:not found");
  // w.bin.part is a pipe, so a later piece finds no part file to continue.
  EXPECT_EQ(show(write("w.bin", "4", "x")), "error:No such file or directory (os error 2)");
  EXPECT_EQ(show(write("pipe.bin", "0", "z", "1")), "1");  // a first piece replaces what had the part name
  done = true;
  unblock.join();
  EXPECT_EQ(read_text(root / "pipe.bin"), "z");
  stdfs::create_directories(root / "folder.bin");
  EXPECT_EQ(show(run("dorv_read", Json{{"path", "folder.bin"}, {"at", 0}, {"len", 10}})), "error:not found");
}

// Answers the work folder's full path as a JSON string.
TEST_F(WorkFolder, FolderAnswersTheWorkFolder) { EXPECT_EQ(show(run("dorv_folder")), OJson(root.string()).dump()); }

TEST_F(WorkFolder, Delete) {
  // Deleting what is missing answers null; a folder is removed only when empty, else the system's
  // text comes back, and the empty path, the work folder itself, is refused.
  EXPECT_EQ(show(run("dorv_delete", Json{{"path", "missing.txt"}})), "null");
  stdfs::create_directories(root / "empty");
  EXPECT_EQ(show(run("dorv_delete", Json{{"path", "empty"}})), "null");
  EXPECT_FALSE(stdfs::exists(root / "empty"));
  write_text(root / "full" / "f.txt", "f");
  EXPECT_EQ(show(run("dorv_delete", Json{{"path", "full"}})), "error:Directory not empty (os error 39)");
  EXPECT_TRUE(stdfs::exists(root / "full" / "f.txt"));
  EXPECT_EQ(show(run("dorv_delete", Json{{"path", "full/f.txt"}})), "null");
  EXPECT_FALSE(stdfs::exists(root / "full" / "f.txt"));
  EXPECT_EQ(show(run("dorv_delete", Json{{"path", ""}})), "error:bad path");
  EXPECT_TRUE(stdfs::exists(root));
}

TEST_F(WorkFolder, ShowOpensFoldersAndRevealsFiles) {
  write_text(root / "f.txt", "f");
  stdfs::create_directories(root / "d");
  EXPECT_EQ(show(run("dorv_show", Json{{"path", ""}})), "null");
  EXPECT_EQ(show(run("dorv_show", Json{{"path", "d"}})), "null");
  EXPECT_EQ(show(run("dorv_show", Json{{"path", "f.txt"}})), "null");
  EXPECT_EQ(show(run("dorv_show", Json{{"path", "gone.txt"}})), "error:No such file or directory (os error 2)");
  // All four calls reach the opener: the work folder and d as folders to open, f.txt and gone.txt
  // as files to reveal.
  auto req = plat.opener_.requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(req[0].what, "folder");
  EXPECT_EQ(req[0].target, root.string());
  EXPECT_EQ(req[1].what, "folder");
  EXPECT_EQ(req[2].what, "reveal");
  EXPECT_EQ(req[2].target, (root / "f.txt").string());
  EXPECT_EQ(req[3].what, "reveal");
}

}  // namespace
}  // namespace dorv::pdffile::testing
