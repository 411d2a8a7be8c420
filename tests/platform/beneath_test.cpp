#include "platform/posix/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "temp_dir.h"

namespace dorv::platform::posix {
namespace {

namespace stdfs = std::filesystem;

// root/in/f.txt and links inside root: one to a folder inside, one to a
// folder outside, one to a file.
class Beneath : public ::testing::TestWithParam<Resolve> {
 protected:
  void SetUp() override {
    top = stdfs::canonical(tmp.path());  // absolute links name the canonical path
    root = top / "root";
    stdfs::create_directories(root / "in");
    stdfs::create_directories(top / "outside");
    std::ofstream(root / "in" / "f.txt") << "f";
    std::ofstream(top / "outside" / "secret.txt") << "s";
    stdfs::create_directory_symlink(root / "in", root / "alias");
    stdfs::create_directory_symlink(top / "outside", root / "out");
    stdfs::create_symlink(root / "in" / "f.txt", root / "in" / "link.txt");
    dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override { ::close(dir); }
  // The open's errno, or 0 when it opened.
  int open_errno(const char* rel, int flags = O_RDONLY, mode_t mode = 0) {
    errno = 0;
    int fd = open_beneath(dir, rel, flags, mode, GetParam());
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  test::TempDir tmp{"dorv-beneath-"};
  stdfs::path top, root;
  int dir = -1;
};

TEST_P(Beneath, OpensPlainPlacesAndRefusesLinksAndEscapes) {
  struct Case {
    const char* rel;
    int err;
  };
  const Case cases[] = {
      {"in/f.txt", 0},
      {"in//./f.txt", 0},
      {"", 0},
      {"in/missing.txt", ENOENT},
      {"alias/f.txt", ELOOP},
      {"out/secret.txt", ELOOP},
      {"in/link.txt", ELOOP},
      {"../root/in/f.txt", EXDEV},
      {"in/../in/f.txt", EXDEV},
  };
  for (const auto& c : cases) EXPECT_EQ(open_errno(c.rel), c.err) << c.rel;
  // An absolute path is no place beneath, even one that lies inside.
  EXPECT_EQ(open_errno((root / "in" / "f.txt").c_str()), EXDEV);
  EXPECT_EQ(open_errno("out", O_RDONLY | O_DIRECTORY), ELOOP);
  EXPECT_EQ(open_errno("out/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644), ELOOP);
  EXPECT_FALSE(stdfs::exists(top / "outside" / "new.txt"));
}

// Folders are reached through links that stay beneath the folder: relative
// ones from where they lie, absolute ones against the folder's canonical
// path; a link that leads out, by ".." or by an absolute path, fails.
TEST_P(Beneath, FoldersFollowLinksThatStayBeneath) {
  stdfs::create_directory_symlink("in", root / "rel");
  stdfs::create_directory_symlink("../in", root / "in" / "up");
  stdfs::create_directory_symlink("alias", root / "chain");
  stdfs::create_directory_symlink((root / "in").string() + "/", root / "abs_slash");
  stdfs::create_directory_symlink("../outside", root / "esc");
  stdfs::create_directory_symlink("../root/in", root / "round");
  stdfs::create_directory_symlink((root / ".." / "root" / "in").string(), root / "abs_round");
  stdfs::create_directory_symlink((top / "outside").string(), root / "in" / "deep_out");
  stdfs::create_directory_symlink("loop", root / "loop");
  struct stat in_st;
  ASSERT_EQ(::stat((root / "in").c_str(), &in_st), 0);
  struct Case {
    const char* rel;
    int err;  // 0: opens root/in
  };
  const Case cases[] = {
      {"in", 0},
      {"rel", 0},
      {"alias", 0},
      {"abs_slash", 0},
      {"chain", 0},
      {"in/up", 0},
      {"rel/up/up", 0},
      {"esc", EXDEV},
      {"out", EXDEV},
      {"round", EXDEV},      // leaves the folder before it comes back
      {"abs_round", EXDEV},  // names the folder by another path
      {"alias/deep_out", EXDEV},
      {"loop", ELOOP},
      {"in/link.txt", ENOTDIR},
      {"in/f.txt", ENOTDIR},
      {"missing", ENOENT},
      {"../root/in", EXDEV},
  };
  const std::string where = root.string();
  for (const auto& c : cases) {
    errno = 0;
    int fd = open_dir_beneath(dir, where, c.rel, false, GetParam());
    if (c.err != 0) {
      EXPECT_LT(fd, 0) << c.rel;
      EXPECT_EQ(errno, c.err) << c.rel;
      continue;
    }
    ASSERT_GE(fd, 0) << c.rel << ": " << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(st.st_ino == in_st.st_ino && st.st_dev == in_st.st_dev) << c.rel;
    ::close(fd);
  }
  // Without the folder's canonical path no absolute link is followed.
  errno = 0;
  EXPECT_LT(open_dir_beneath(dir, "", "alias", false, GetParam()), 0);
  EXPECT_EQ(errno, EXDEV);
  int fd = open_dir_beneath(dir, "", "rel", false, GetParam());
  EXPECT_GE(fd, 0);
  ::close(fd);
}

TEST_P(Beneath, MakingFoldersStaysBeneath) {
  const std::string where = root.string();
  int fd = open_dir_beneath(dir, where, "a/b/c", true, GetParam());
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(stdfs::is_directory(root / "a" / "b" / "c"));
  fd = open_dir_beneath(dir, where, "alias/new/x", true, GetParam());
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(stdfs::is_directory(root / "in" / "new" / "x"));
  errno = 0;
  EXPECT_LT(open_dir_beneath(dir, where, "out/new", true, GetParam()), 0);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_FALSE(stdfs::exists(top / "outside" / "new"));
  EXPECT_LT(open_dir_beneath(dir, where, "in/f.txt/x", true, GetParam()), 0);
  EXPECT_EQ(errno, ENOTDIR);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Beneath, ::testing::Values(Resolve::best, Resolve::walk));

// A folder held open stays the same folder when another process renames it
// and puts a link to elsewhere under its old name.
TEST(FolderHandle, KeepsItsFolderWhenTheNameIsSwapped) {
  test::TempDir tmp{"dorv-dir-"};
  const stdfs::path& top = tmp.path();
  stdfs::create_directories(top / "work" / "sub");
  stdfs::create_directories(top / "outside");
  auto work = fs::disk_files().open_dir(top / "work");
  ASSERT_TRUE(work);
  auto sub = work->open_dir("sub");
  ASSERT_TRUE(sub);
  stdfs::rename(top / "work" / "sub", top / "work" / "sub.old");
  stdfs::create_directory_symlink(top / "outside", top / "work" / "sub");
  auto f = sub->create_fresh("x.txt");
  ASSERT_TRUE(f) << f.error().text;
  f->close();
  EXPECT_TRUE(stdfs::exists(top / "work" / "sub.old" / "x.txt"));
  EXPECT_TRUE(stdfs::is_empty(top / "outside"));
  auto through = work->open_dir("sub");
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().is(ErrorCode::link));
  // A path that should hold no link opens only while it holds none.
  EXPECT_TRUE(fs::disk_files().open_dir(top / "work" / "sub.old", fs::Follow::no_links));
  auto linked = fs::disk_files().open_dir(top / "work" / "sub", fs::Follow::no_links);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is(ErrorCode::link));
}

// Starting a file afresh removes whatever had the name, so neither a hard
// nor a symbolic link made there earlier is written through.
TEST(CreateFresh, NeverWritesThroughAnEarlierLink) {
  test::TempDir tmp{"dorv-fresh-"};
  const stdfs::path& top = tmp.path();
  std::ofstream(top / "victim") << "keep";
  stdfs::create_hard_link(top / "victim", top / "hard");
  stdfs::create_symlink(top / "victim", top / "soft");
  for (const char* name : {"hard", "soft"}) {
    auto f = fs::disk_files().create_fresh(top / name);
    ASSERT_TRUE(f) << f.error().text;
    ASSERT_TRUE(f->append("new", 3));
    f->close();
    EXPECT_FALSE(stdfs::is_symlink(top / name));
    EXPECT_EQ(stdfs::file_size(top / name), 3u) << name;
  }
  EXPECT_EQ(stdfs::file_size(top / "victim"), 4u);
  EXPECT_EQ(stdfs::hard_link_count(top / "victim"), 1u);
  stdfs::create_directories(top / "folder");
  EXPECT_FALSE(fs::disk_files().create_fresh(top / "folder"));
  EXPECT_TRUE(stdfs::is_directory(top / "folder"));
}

}  // namespace
}  // namespace dorv::platform::posix
