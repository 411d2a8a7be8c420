// The update's start check against real programs: small scripts that do
// what a new program might.
#include "update/start_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/os_error.h"
#include "temp_dir.h"

namespace dorv::update {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Every failure text starts with this, and it names 1.1.0, the version that each check is given.
constexpr const char* kHead = "the new version 1.1.0 cannot start on this machine: ";

TEST(StartCheck, OnlyTheOfferedVersionFromAProgramThatEndsWellPasses) {
  test::TempDir dir{"dorv-start-check-"};
  struct Case {
    const char* what;
    std::string body;   // of a shell script
    std::string error;  // after kHead; empty: passes
  } cases[] = {
      // It is told by its environment alone: no argument, every symbol bound.
      {"the offered version", "[ \"$DORV_SELF_CHECK\" = 1 ] && [ \"$LD_BIND_NOW\" = 1 ] && [ $# = 0 ] && echo 1.1.0",
       ""},
      {"the version without a line end", "printf 1.1.0", ""},
      {"another version", "echo 1.2.0", "it says it is version 1.2.0"},
      {"the version, then more", "echo 1.1.0; echo ready", "it says it is version ready"},
      {"nothing at all", "exit 0", "it did not say its version"},
      {"a loader that finds no library",
       "echo 'prog: error while loading shared libraries: libgone.so.1: cannot open shared object file' >&2; exit 127",
       "it ended with exit status 127 (prog: error while loading shared libraries: libgone.so.1: cannot open shared "
       "object file)"},
      {"the version, then a failure", "echo 1.1.0; exit 1", "it ended with exit status 1"},
      {"a crash", "kill -SEGV $$", "it was ended by signal 11"},
      {"silence", "exec sleep 30", "it did not answer within 1 second"},
  };
  for (const auto& c : cases) {
    stdfs::path program = dir / "next";
    // Each case rewrites the same script path, truncating the earlier body, and makes it
    // executable before the check runs it.
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n" << c.body << "\n";
    stdfs::permissions(program, stdfs::perms(0755));
    // To pass, the program must end within 1 second with status 0, and the version it reports must
    // be exactly 1.1.0. That version is taken from the last line of its output, as the case
    // printing ready after 1.1.0 shows. When the status is not zero, any error output is added in
    // parentheses.
    auto r = check_it_starts(platform::system_processes(), program, "1.1.0", 1s);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.what << ": " << r.error().text;
    else
      EXPECT_EQ(r, fail(kHead + c.error)) << c.what;
  }
  // A program that does not exist fails with the system's text for ENOENT.
  EXPECT_EQ(check_it_starts(platform::system_processes(), dir / "missing", "1.1.0", 1s),
            fail(kHead + os_error_text(ENOENT)));
}

}  // namespace
}  // namespace dorv::update
