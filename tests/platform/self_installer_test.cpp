/*
 * Tests PosixSelfInstaller, which puts a new program in place of the executable. install writes
 * the package under temporary_path, refuses anything but a script or an ELF executable for this
 * machine, runs an optional start check on that file, then leaves the old program at kept_path and
 * the new one under the executable's name. restart runs the before-restart step and executes the
 * program with the same arguments, passing the kept path in kKeptVariable; a failed exec restores
 * the old program and runs the undo step. Tests that exec, change user or get killed mid-install
 * run in forked children.
 */
#include "platform/posix/posix_self_installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace dorv::platform {
namespace {

namespace stdfs = std::filesystem;

// Reads in binary so comparisons with packages hold byte for byte.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Views the string's bytes without copying; the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A package this machine can run: a script of n bytes in all.
std::string script(std::size_t n, char fill = 'n') {
  // A shebang line and a comment marker padded with fill up to n bytes; an n below the 11-byte
  // prefix yields the prefix alone.
  std::string s = "#!/bin/sh\n#";
  s.resize(std::max(n, s.size()), fill);
  return s;
}

// Each test gets a fresh folder holding dorv-model with the text "old program" and mode 0755; only
// its bytes are compared, so it need not be runnable.
struct SelfInstallerTest : ::testing::Test {
  test::TempDir tmp{"dorv-install-"};
  stdfs::path dir = tmp.path();
  stdfs::path exe = dir / "dorv-model";
  void SetUp() override {
    std::ofstream(exe) << "old program";
    stdfs::permissions(exe, stdfs::perms(0755));
  }
  // What a test made read-only goes with the folder.
  void TearDown() override { ::chmod(dir.c_str(), 0755); }
};

TEST_F(SelfInstallerTest, ReplacesTheExecutableWholeAndLeavesNothingBeside) {
  // A file left by an earlier install cut short, here even a link that
  // points elsewhere: it goes, and what it pointed to stays untouched.
  std::ofstream(dir / "elsewhere") << "keep";
  // The link sits at the temporary name install uses; install must replace the link, not write
  // through it, so "elsewhere" keeps its text.
  stdfs::create_symlink(dir / "elsewhere", PosixSelfInstaller::temporary_path(exe));
  PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
  // A 3 MiB script.
  std::string package = script(3 << 20);
  ASSERT_TRUE(installer.install(bytes(package), {}));
  EXPECT_EQ(read(exe), package);
  EXPECT_EQ(read(dir / "elsewhere"), "keep");
  // The old program waits beside until the new one has started.
  EXPECT_EQ(read(PosixSelfInstaller::kept_path(exe)), "old program");
  // The new file is executable by its owner and writable by neither group nor others.
  EXPECT_NE(stdfs::status(exe).permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
  EXPECT_EQ(stdfs::status(exe).permissions() & (stdfs::perms::group_write | stdfs::perms::others_write),
            stdfs::perms::none);
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the kept old program, the new executable and the unrelated file remain; no temporary file
  // is left.
  EXPECT_EQ(left, (std::vector<std::string>{".dorv-model.old", "dorv-model", "elsewhere"}));
}

TEST_F(SelfInstallerTest, AFolderThatCannotBeWrittenFailsWithTheSystemsText) {
  // Run as another user when this one may write anywhere.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::chmod(dir.c_str(), 0555);
    // Exit 3 marks a failed setuid, apart from a failed check's 1.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    std::string package = script(100);
    auto r = installer.install(bytes(package), {});
    ::_exit(!r && r.error().text == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refusal left the old program untouched and no temporary file behind.
  EXPECT_EQ(read(exe), "old program");
  EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::temporary_path(exe)));
}

TEST_F(SelfInstallerTest, KilledAtAnyMomentLeavesTheOldOrTheNewProgram) {
  // A 32 MiB package, with delays from 0 to 80 ms, spreads the SIGKILL over the install.
  const std::string package = script(32 << 20, 'N');
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000, 80000}) {
    // Each round starts again from the old program.
    std::ofstream(exe, std::ios::trunc) << "old program";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
      ::_exit(installer.install(bytes(package), {}) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string now = read(exe);
    // Wherever the kill landed, the executable's name holds one whole file, never a partial copy.
    EXPECT_TRUE(now == "old program" || now == package) << delay_us << ": " << now.size() << " bytes";
    // A later install is not tripped up by what the killed one left.
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    // A 20-byte script installs over whatever the killed child left at the temporary name.
    ASSERT_TRUE(installer.install(bytes(script(20)), {})) << delay_us;
    EXPECT_EQ(read(exe), script(20));
    EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::temporary_path(exe)));
  }
}

TEST_F(SelfInstallerTest, RestartRunsTheStepFirstThenExecutesWithTheSameArguments) {
  stdfs::path out = dir / "out";
  // The executable becomes a script that records $0 and its first two arguments, showing what path
  // and arguments the exec passed.
  std::ofstream(exe, std::ios::trunc) << "#!/bin/sh\necho \"$0|$1|$2\" > '" << out.string() << "'\n";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // "a b.pdf" checks that an argument with a space survives whole.
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string(), "a b.pdf", "c"});
    installer.set_before_restart([&] { std::ofstream(dir / "before") << "ran"; });
    auto r = installer.restart();
    ::_exit(r ? 2 : 1);  // only reached when the exec failed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 0 can only come from the executed script, since the child's own _exit gives 2 or 1, so
  // the exec happened.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(dir / "before"), "ran");
  EXPECT_EQ(read(out), exe.string() + "|a b.pdf|c\n");
}

// A validly signed file that is no program for this machine never takes
// the program's place.
TEST_F(SelfInstallerTest, OnlyAProgramForThisMachineIsInstalled) {
  // The test binary's own ELF file is a package that must pass.
  const std::string own = read("/proc/self/exe");
  ASSERT_GT(own.size(), 64u);
  std::string other_machine = own;
  other_machine[18] ^= 0x7f;  // e_machine, little or big end alike
  std::string other_class = own;
  // Byte 4 of an ELF header is its class, 1 for 32-bit and 2 for 64-bit; swapping it gives the
  // class this build is not.
  other_class[4] = other_class[4] == 1 ? 2 : 1;
  std::string relocatable = own;
  relocatable[16] = 1;  // ET_REL, in either byte order of e_type
  relocatable[17] = 0;
  struct Case {
    const char* what;
    std::string package;
    bool ok;
  } cases[] = {{"this build's own executable", own, true},
               {"a script", "#!/bin/sh\nexit 0\n", true},
               {"51 bytes of text", std::string(51, 'x'), false},
               {"an ELF file of another machine", other_machine, false},
               {"an ELF file of the other class", other_class, false},
               {"an object file", relocatable, false},
               {"a cut ELF header", own.substr(0, 20), false},
               {"nothing", "", false}};
  // Each case starts from the old program with no kept file, so any kept file found afterwards was
  // made by this install.
  for (const auto& c : cases) {
    std::ofstream(exe, std::ios::trunc) << "old program";
    stdfs::remove(PosixSelfInstaller::kept_path(exe));
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    auto r = installer.install(bytes(c.package), {});
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // Compared whole: a diff of two programs would be megabytes of text.
    EXPECT_TRUE(read(exe) == (c.ok ? c.package : "old program")) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().text, "the update package is not a program for this machine") << c.what;
      // A refused package leaves neither the temporary file nor a kept copy.
      EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::temporary_path(exe))) << c.what;
      EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::kept_path(exe))) << c.what;
    }
  }
}

// An exec that fails puts the old program back under its name, and undoes
// the before-restart step.
TEST_F(SelfInstallerTest, AFailedRestartPutsTheOldProgramBack) {
  // Forked because a successful restart replaces the process image.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    installer.set_before_restart([&] { std::ofstream(dir / "steps") << "before "; });
    installer.set_after_failed_restart([&] { std::ofstream(dir / "steps", std::ios::app) << "undone"; });
    // The script names an interpreter that does not exist, so install accepts it but the exec
    // fails with ENOENT.
    if (!installer.install(bytes("#!/no/such/interpreter\n"), {})) ::_exit(3);
    if (read(exe) != "#!/no/such/interpreter\n") ::_exit(4);
    // restart returns only because the exec failed; the child then reports whether the error text
    // is ENOENT's.
    auto r = installer.restart();
    ::_exit(!r && r.error().text == "No such file or directory (os error 2)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // In the parent: the old program is back under its name, no kept copy remains, and both steps
  // ran in order.
  EXPECT_EQ(read(exe), "old program");
  EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::kept_path(exe)));
  EXPECT_EQ(read(dir / "steps"), "before undone");
}

// The start check sees the new program whole, ready to run, under the
// temporary name, while the old one is untouched; a program that fails it
// takes nobody's place.
TEST_F(SelfInstallerTest, TheStartCheckRunsOnTheNewFileBeforeAnythingIsRenamed) {
  // A 1000-byte script, installed once with a start check that refuses and once with one that
  // passes.
  const std::string package = script(1000);
  for (bool passes : {false, true}) {
    std::ofstream(exe, std::ios::trunc) << "old program";
    stdfs::remove(PosixSelfInstaller::kept_path(exe));
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    std::vector<std::string> seen;
    // Inside the check the new file is complete and executable at the temporary name, while the
    // old program is still under its name and nothing has been kept yet.
    auto r = installer.install(bytes(package), [&](const stdfs::path& program) -> Result<void> {
      seen.push_back(program.string());
      EXPECT_EQ(read(program), package);
      EXPECT_EQ(::access(program.c_str(), X_OK), 0);
      EXPECT_EQ(read(exe), "old program");
      EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::kept_path(exe)));
      if (!passes) return fail("the new version 1.1.0 cannot start on this machine: it ended with exit status 127");
      return {};
    });
    // The check ran exactly once, on temporary_path, in both rounds.
    EXPECT_EQ(seen, std::vector<std::string>{PosixSelfInstaller::temporary_path(exe).string()}) << passes;
    EXPECT_EQ(r.has_value(), passes);
    // Either way the temporary file is gone afterwards: renamed into place or removed.
    EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::temporary_path(exe))) << passes;
    if (passes) {
      EXPECT_EQ(read(exe), package);
    } else {
      EXPECT_EQ(r.error().text, "the new version 1.1.0 cannot start on this machine: it ended with exit status 127");
      EXPECT_EQ(read(exe), "old program");
      EXPECT_FALSE(stdfs::exists(PosixSelfInstaller::kept_path(exe)));
    }
  }
}

// The restarted program is told where the old one was kept, and removes
// that one fixed name only.
TEST_F(SelfInstallerTest, TheRestartedProgramRemovesTheKeptOne) {
  stdfs::path out = dir / "out";
  std::ofstream(exe, std::ios::trunc) << "old program";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixSelfInstaller installer(exe, std::vector<std::string>{exe.string()});
    // The new program writes the kKeptVariable value it was started with into out.
    std::string next = "#!/bin/sh\necho \"$" + std::string(PosixSelfInstaller::kKeptVariable) + "\" > '" +
                       out.string() + "'\n";
    if (!installer.install(bytes(next), {})) ::_exit(3);
    (void)installer.restart();
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit 0 comes from the new script, so restart executed it.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const stdfs::path kept = PosixSelfInstaller::kept_path(exe);
  // The restarted program saw the kept path, and the old program is still there for it to remove.
  EXPECT_EQ(read(out), kept.string() + "\n");
  EXPECT_EQ(read(kept), "old program");

  ::setenv(PosixSelfInstaller::kKeptVariable, (dir / "elsewhere").c_str(), 1);
  std::ofstream(dir / "elsewhere") << "keep";
  // A kKeptVariable naming any other path is ignored: that file stays, but the variable is
  // cleared.
  PosixSelfInstaller::drop_kept_program(exe);
  EXPECT_TRUE(stdfs::exists(dir / "elsewhere"));
  EXPECT_EQ(::getenv(PosixSelfInstaller::kKeptVariable), nullptr);

  ::setenv(PosixSelfInstaller::kKeptVariable, kept.c_str(), 1);
  // With the variable naming the executable's own kept_path, the kept file is deleted and the
  // variable cleared.
  PosixSelfInstaller::drop_kept_program(exe);
  EXPECT_FALSE(stdfs::exists(kept));
  EXPECT_EQ(::getenv(PosixSelfInstaller::kKeptVariable), nullptr);
}

}  // namespace
}  // namespace dorv::platform
