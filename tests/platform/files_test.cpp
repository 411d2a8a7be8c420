// The files service: what the disk's implementation promises, the portable
// atomic write and copy on top of it, and the failing double.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/testing/faulty_file_system.h"
#include "temp_dir.h"

namespace dorv::fs {
namespace {

using Op = FaultyFileSystem::Op;

// Writes the text in binary mode, so no newline is translated, and replaces whatever the file held
// before.
void put(const stdfs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
// Reads every byte of the file; a file that cannot be opened gives an empty string, because the
// stream buffer reports end of file at once.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Gives the names of the folder's direct entries, sorted so that a comparison does not depend on
// the order the directory lists them in.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Pipe, folder and missing name all fail alike, with not_found and the ENOENT text. Opening a FIFO
// for reading with no writer would otherwise block the test.
TEST(DiskFiles, OnlyRegularFilesOpenAndNoneBlocks) {
  test::TempDir t{"dorv-files-"};
  FileSystem& files = disk_files();
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  stdfs::create_directories(t / "folder");
  put(t / "plain", "abc");
  stdfs::create_symlink(t / "plain", t / "link");
  for (const char* name : {"pipe", "folder", "missing"}) {
    auto f = files.open_read(t / name);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(f.error().is(ErrorCode::not_found)) << name;
    EXPECT_EQ(f.error().text, os_error_text(ENOENT)) << name;
  }
  auto dir = files.open_dir(t.path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->open_read("pipe").error().is(ErrorCode::not_found));
  EXPECT_TRUE(dir->open_write("pipe").error().is(ErrorCode::not_found));
  // Links: followed by a plain open, refused where asked and beneath a folder.
  EXPECT_TRUE(files.open_read(t / "link"));
  // The plain open just above follows the link, but Follow::no_links refuses the link itself with
  // ErrorCode::link.
  EXPECT_TRUE(files.open_read(t / "link", Follow::no_links).error().is(ErrorCode::link));
  EXPECT_TRUE(dir->open_read("link").error().is(ErrorCode::link));
  // Beneath a folder, a path that climbs out by ".." fails with the same link error as a symbolic
  // link does.
  EXPECT_TRUE(dir->open_read("../x").error().is(ErrorCode::link));
  auto whole = dir->open_read("plain");
  ASSERT_TRUE(whole);
  // On "abc", offset 1 and length 2 give "bc". Length 3 would need byte 3, which is past the end,
  // so it fails with short_read.
  EXPECT_EQ(whole->read_exact_at(1, 2).value(), (Bytes{'b', 'c'}));
  EXPECT_TRUE(whole->read_exact_at(1, 3).error().is(ErrorCode::short_read));
  EXPECT_TRUE(files.is_link(t / "link"));
  EXPECT_FALSE(files.is_link(t / "plain"));
}

TEST(DiskFiles, CopyKeepsTheContentAndTheRightToRunAndRefusesOtherKinds) {
  test::TempDir t{"dorv-files-"};
  FileSystem& files = disk_files();
  put(t / "tool", "#!/bin/sh\n");
  ::chmod((t / "tool").c_str(), 0755);
  put(t / "dest", "old");
  // The destination already exists and is replaced by the copy.
  ASSERT_TRUE(copy_file_atomic(files, t / "tool", t / "dest"));
  EXPECT_EQ(slurp(t / "dest"), "#!/bin/sh\n");
  EXPECT_EQ(stdfs::status(t / "dest").permissions() & stdfs::perms::owner_exec, stdfs::perms::owner_exec);
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  // A FIFO source is refused. The names that follow show that no temporary file is left and that
  // dest is still there.
  auto refused = copy_file_atomic(files, t / "pipe", t / "dest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "not a file");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"dest", "pipe", "tool"}));
}

// Each way the disk can fail an atomic write or copy leaves the old file as
// it was, reports the system's text and leaves no temporary file.
TEST(AtomicWrites, EveryFailureLeavesTheOldFileWhole) {
  test::TempDir t{"dorv-files-"};
  FaultyFileSystem faulty(disk_files());
  put(t / "source", "new content");
  struct Case {
    const char* what;
    Op op;
    bool full_disk;
  };
  // The full disk case injects ENOSPC through fill_disk_at_write instead of fail_nth, so only that
  // case should report no_space.
  const Case cases[] = {{"write", Op::write, false},
                        {"full disk", Op::write, true},
                        {"sync", Op::sync, false},
                        {"close", Op::close, false},
                        {"rename", Op::rename, false}};
  // Each case runs once as a plain atomic write and once as a copy. The target is reset to "old"
  // and the faults are cleared each time, so the first write is again the one that fails.
  for (bool copy : {false, true}) {
    for (const auto& c : cases) {
      put(t / "target", "old");
      faulty.reset();
      if (c.full_disk)
        faulty.fill_disk_at_write(1);
      else
        faulty.fail_nth(c.op, 1, os_error(EIO));
      auto r = copy ? copy_file_atomic(faulty, t / "source", t / "target")
                    : write_file_atomic(faulty, t / "target", "new content");
      ASSERT_FALSE(r) << c.what << copy;
      EXPECT_EQ(r.error().text, os_error_text(c.full_disk ? ENOSPC : EIO)) << c.what << copy;
      EXPECT_EQ(r.error().is(ErrorCode::no_space), c.full_disk);
      EXPECT_EQ(slurp(t / "target"), "old") << c.what << copy;
      EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"source", "target"})) << c.what << copy;
    }
  }
  // Once reset, the same wrapper passes every call through, so the failures above came only from
  // the injected faults.
  faulty.reset();
  ASSERT_TRUE(write_file_atomic(faulty, t / "target", "done"));
  EXPECT_EQ(slurp(t / "target"), "done");
}

TEST(FaultyFiles, CountsFailsTheNthOrEveryOneAfterAndHidesVanishedNames) {
  test::TempDir t{"dorv-files-"};
  FaultyFileSystem faulty(disk_files());
  // Only the second write fails: "1" and "3" land, "2" does not, yet the count includes the failed
  // write and reaches 3.
  faulty.fail_nth(Op::write, 2, os_error(EIO));
  auto f = faulty.create_fresh(t / "a");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->append("1", 1));
  EXPECT_FALSE(f->append("2", 1));
  EXPECT_TRUE(f->append("3", 1));
  EXPECT_EQ(faulty.count(Op::write), 3);
  // Here the first write after the call ("4") succeeds, and the second and every later one fail
  // with no_space, so the file ends as "134".
  faulty.fill_disk_at_write(2);
  EXPECT_TRUE(f->append("4", 1));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f->append("5", 1).error().is(ErrorCode::no_space));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(slurp(t / "a"), "134");
  // Handles reached beneath a folder fail alike.
  faulty.reset();
  faulty.fail_nth(Op::rename, 1, os_error(EIO));
  auto dir = faulty.open_dir(t.path());
  ASSERT_TRUE(dir);
  // Only the first rename is failed, so the retry on the next line goes through.
  EXPECT_FALSE(dir->rename_replace("a", "b"));
  EXPECT_TRUE(dir->rename_replace("a", "b"));
  // A name that vanishes between a check and the open.
  faulty.vanish(t / "b");
  EXPECT_TRUE(faulty.stat(t / "b"));
  auto gone = faulty.open_read(t / "b");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorCode::not_found));
  EXPECT_EQ(gone.error().text, os_error_text(ENOENT));
}

}  // namespace
}  // namespace dorv::fs
