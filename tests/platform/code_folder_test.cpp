// A run's folder for the code it has others load: where it may go, what it
// holds, that it is held while in use and gone after. (What a start clears
// of ended runs, and the noexec places, are shown on the real program:
// tests/e2e/test_page_transport.py.)
#include "platform/posix/code_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace dorv::platform::posix {
namespace {

namespace stdfs = std::filesystem;

struct CodeFolderTest : ::testing::Test {
  test::TempDir root{"dorv-code-"};
  std::vector<std::uint8_t> bytes{'c', 'o', 'd', 'e'};
  stdfs::path place(const std::string& name, mode_t mode) {
    stdfs::path p = root / name;
    stdfs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
};

TEST_F(CodeFolderTest, TheFirstPlaceThatWillDoTakesANewLockedFolderAndTheErrorNamesEveryOne) {
  stdfs::path open_to_all = place("open", 0777);
  stdfs::path sticky = place("sticky", 01777);
  stdfs::path file = root / "a-file";
  std::ofstream(file) << "x";
  std::vector<stdfs::path> refused = {"relative/place", open_to_all, file / "below"};
  std::string why = "relative/place: not an absolute path; " + open_to_all.string() +
                    ": others may write in the folder and it is not sticky; " + (file / "below").string() +
                    ": Not a directory (os error 20)";
  if (::geteuid() == 0) {
    stdfs::path theirs = place("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    refused.push_back(theirs);
    why += "; " + theirs.string() + ": the folder belongs to another user";
  }
  auto none = CodeFolder::make(refused, "dorv-webext-", "lib.so", bytes);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, why);
  EXPECT_TRUE(stdfs::is_empty(open_to_all));

  auto places = refused;
  places.push_back(sticky);
  places.push_back(root / "missing");  // not reached
  auto made = CodeFolder::make(places, "dorv-webext-", "lib.so", bytes);
  ASSERT_TRUE(made) << made.error().text;
  CodeFolder& f = **made;
  EXPECT_EQ(f.path().parent_path(), sticky);
  EXPECT_TRUE(f.path().filename().string().starts_with("dorv-webext-"));
  EXPECT_EQ(f.file(), f.path() / "lib.so");
  struct stat st {};
  ASSERT_EQ(::lstat(f.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(f.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  std::ifstream in(f.file());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "code");
  // Held while the run lasts: a start that clears ended runs' folders sees
  // it in use.
  int other = ::open(f.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(remove_ended_folders(sticky, "dorv-webext-"), 0);
  EXPECT_TRUE(stdfs::exists(f.file()));
  EXPECT_FALSE(stdfs::exists(root / "missing"));

  stdfs::path gone = f.path();
  f.remove();
  f.remove();  // once only
  EXPECT_FALSE(stdfs::exists(gone));
  EXPECT_TRUE(stdfs::is_empty(sticky));
  ::close(other);
}

TEST_F(CodeFolderTest, AMissingPlaceIsMadeForTheUserAlone) {
  stdfs::path cache = root / "cache";
  auto made = CodeFolder::make({cache}, "dorv-webext-", "lib.so", bytes);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(stdfs::status(cache).permissions(), stdfs::perms::owner_all);
  // A run killed before its end leaves its folder unlocked: the next start
  // clears it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto theirs = CodeFolder::make({cache}, "dorv-webext-", "lib.so", bytes);
    ::_exit(theirs ? 0 : 1);  // no destructor: as if killed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(cache), {}), 2);
  EXPECT_EQ(remove_ended_folders(cache, "dorv-webext-"), 1);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(cache), {}), 1);
  EXPECT_TRUE(stdfs::exists((*made)->file()));
}

}  // namespace
}  // namespace dorv::platform::posix
