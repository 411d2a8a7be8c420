#include "platform/posix/posix_self_installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace dorv::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct SelfInstallerTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("dorv-install-" + std::to_string(::getpid()));
  fs::path exe = dir / "dorv-model";
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(exe) << "old program";
    fs::permissions(exe, fs::perms(0755));
  }
  void TearDown() override {
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
  }
};

TEST_F(SelfInstallerTest, ReplacesTheExecutableWholeAndLeavesNothingBeside) {
  // A file left by an earlier install cut short, here even a link that
  // points elsewhere: it goes, and what it pointed to stays untouched.
  std::ofstream(dir / "elsewhere") << "keep";
  fs::create_symlink(dir / "elsewhere", PosixSelfInstaller::temporary_path(exe));
  PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
  std::string package(3 << 20, 'n');
  ASSERT_TRUE(installer.install(bytes(package)));
  EXPECT_EQ(read(exe), package);
  EXPECT_EQ(read(dir / "elsewhere"), "keep");
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(exe).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dorv-model", "elsewhere"}));
}

TEST_F(SelfInstallerTest, AFolderThatCannotBeWrittenFailsWithTheSystemsText) {
  // Run as another user when this one may write anywhere.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::chmod(dir.c_str(), 0555);
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    std::string package = "new program";
    auto r = installer.install(bytes(package));
    ::_exit(!r && r.error().text == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(exe), "old program");
  EXPECT_FALSE(fs::exists(PosixSelfInstaller::temporary_path(exe)));
}

TEST_F(SelfInstallerTest, KilledAtAnyMomentLeavesTheOldOrTheNewProgram) {
  const std::string package(32 << 20, 'N');
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000, 80000}) {
    std::ofstream(exe, std::ios::trunc) << "old program";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
      ::_exit(installer.install(bytes(package)) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string now = read(exe);
    EXPECT_TRUE(now == "old program" || now == package) << delay_us << ": " << now.size() << " bytes";
    // A later install is not tripped up by what the killed one left.
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    ASSERT_TRUE(installer.install(bytes("next"))) << delay_us;
    EXPECT_EQ(read(exe), "next");
    EXPECT_FALSE(fs::exists(PosixSelfInstaller::temporary_path(exe)));
  }
}

TEST_F(SelfInstallerTest, RestartRunsTheStepFirstThenExecutesWithTheSameArguments) {
  fs::path out = dir / "out";
  std::ofstream(exe, std::ios::trunc) << "#!/bin/sh\necho \"$0|$1|$2\" > '" << out.string() << "'\n";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string(), "a b.pdf", "c"});
    installer.set_before_restart([&] { std::ofstream(dir / "before") << "ran"; });
    auto r = installer.restart();
    ::_exit(r ? 2 : 1);  // only reached when the exec failed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(dir / "before"), "ran");
  EXPECT_EQ(read(out), exe.string() + "|a b.pdf|c\n");
}

}  // namespace
}  // namespace dorv::platform
