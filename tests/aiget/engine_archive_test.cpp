/*
 * Checks how unpack_engine pulls the engine out of a downloaded ZIP into one engine folder. Only
 * the server executable and its shared libraries are kept, and each is flattened to the last part
 * of its name. Archives with no server, a bad checksum or an encrypted entry fail with the
 * reader's text, as do files that are not ZIPs. The archives are built on the spot with the
 * fixture's make_zip, and each test gets a fresh temporary folder through the EngineArchive
 * fixture. The name filters for both systems are also checked on their own, apart from any
 * archive.
 */
#include "aiget/engine_archive.h"

#include <gtest/gtest.h>

#include <set>

#include "fixture.h"

namespace dorv::aiget {
namespace {

using test::make_zip;
using test::ZipEntry;

// Returns a sorted set of the plain names directly inside dir, so a check does not depend on the
// order in which the unpacker wrote them; the directory iterator throws if dir does not exist.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// In each test both paths start absent; dest sits under tmp/ai so the hostile-names test can check
// that nothing was written next to it.
class EngineArchive : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path zip = tmp / "engine.zip.part";
  std::filesystem::path dest = tmp / "ai" / "e-0123456789ab";
};

// Windows keeps the server with .exe and any .dll, in any letter case. Linux keeps the server with
// no extension, in any case, and lib names ending in .so optionally followed by numeric parts, so
// libx.so.1a and libx.sox are refused. Other tools, text files and extended names pass neither
// filter.
TEST(EngineNames, EachSystemsFilter) {
  struct Case {
    const char* name;
    bool windows, linux;
  };
  const Case cases[] = {
      {"llama-server.exe", true, false},
      {"LLAMA-SERVER.EXE", true, false},
      {"ggml-vulkan.dll", true, false},
      {"GGML.DLL", true, false},
      {"llama-server", false, true},
      {"Llama-Server", false, true},
      {"libggml.so", false, true},
      {"libllama.so.0", false, true},
      {"libggml-base.so.0.0.1", false, true},
      {"libx.so.1a", false, false},
      {"libx.sox", false, false},
      {"llama-cli", false, false},
      {"llama-server.exe.txt", false, false},
      {"readme.md", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_file_wanted_windows(c.name), c.windows) << c.name;
    EXPECT_EQ(engine_file_wanted_linux(c.name), c.linux) << c.name;
  }
}

// Folder entries are skipped and every wanted file lands directly in dest whatever its depth.
// llama-cli and LICENSE fail the filter, and names with a space or with letters outside ASCII are
// left out too. dest does not exist beforehand, and the server must come out with the owner's
// execute bit set.
TEST_F(EngineArchive, TakesTheServerAndItsLibrariesFlatFromNestedFolders) {
  ASSERT_TRUE(make_zip(zip, {
                                {"build/", "", true},
                                {"build/bin/", "", true},
                                {"build/bin/llama-server", "SERVER"},
                                {"build/bin/libggml.so", "GGML"},
                                {"build/bin/libllama.so.0.1", "LLAMA"},
                                {"build/bin/llama-cli", "CLI"},
                                {"build/bin/LICENSE", "MIT"},
                                {"build/bin/lib ggml.so", "SPACE"},
                                {"build/bin/libgröße.so", "UMLAUT"},
                            }));
  ASSERT_TRUE(unpack_engine(dorv::fs::disk_files(), zip, dest));
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"llama-server", "libggml.so", "libllama.so.0.1"}));
  EXPECT_EQ(test::slurp(dest / "llama-server"), "SERVER");
  EXPECT_EQ(test::slurp(dest / "libllama.so.0.1"), "LLAMA");
  auto perms = std::filesystem::status(dest / "llama-server").permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

// The server's name is lowered to the name it is started by, while a library keeps its letters as
// written.
TEST_F(EngineArchive, CapitalExecutableNameIsInstalledUnderTheNameItIsRunBy) {
  ASSERT_TRUE(make_zip(zip, {{"bin/LLAMA-SERVER", "SERVER"}, {"bin/LibGgml.SO", "G"}}));
  ASSERT_TRUE(unpack_engine(dorv::fs::disk_files(), zip, dest));
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"llama-server", "LibGgml.SO"}));
}

// Both entries flatten to the same name; the second overwrites the first instead of failing.
TEST_F(EngineArchive, LaterEntryOfTheSameNameWins) {
  ASSERT_TRUE(make_zip(zip, {{"a/llama-server", "FIRST"}, {"b/llama-server", "SECOND"}}));
  ASSERT_TRUE(unpack_engine(dorv::fs::disk_files(), zip, dest));
  EXPECT_EQ(test::slurp(dest / "llama-server"), "SECOND");
}

TEST_F(EngineArchive, NoEngineInThePack) {
  // No entries at all: libzip writes no file for that, so by hand.
  test::put(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(unpack_engine(dorv::fs::disk_files(), zip, dest).error().text, "no engine in the pack");
  // Three archives with no server: only folders, a library beside a different tool, and a server
  // whose name has a space in place of the hyphen.
  const std::vector<std::vector<ZipEntry>> archives = {
      {{"a/", "", true}, {"a/b/", "", true}},
      {{"libggml.so", "G"}, {"llama-cli", "C"}},
      {{"bin/llama server", "S"}},
  };
  for (const auto& entries : archives) {
    ASSERT_TRUE(make_zip(zip, entries));
    auto r = unpack_engine(dorv::fs::disk_files(), zip, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no engine in the pack");
  }
  // An executable left from an earlier run does not count.
  test::put(dest / "llama-server", "OLD");
  ASSERT_TRUE(make_zip(zip, {{"libggml.so", "G"}}));
  EXPECT_EQ(unpack_engine(dorv::fs::disk_files(), zip, dest).error().text, "no engine in the pack");
}

TEST_F(EngineArchive, FlippedByteFailsWithTheChecksumError) {
  const std::string body(4096, 'Q');
  // The entry is stored without compression so its body appears verbatim and can be found; turning
  // byte 100 of the body from Q to R leaves the headers intact, so the failure comes from the
  // checksum at extraction.
  ASSERT_TRUE(make_zip(zip, {{"llama-server", body, false, false, true}}));
  std::string bytes = test::slurp(zip);
  auto at = bytes.find(body);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'R';
  test::put(zip, bytes);
  auto r = unpack_engine(dorv::fs::disk_files(), zip, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "CRC error");
}

TEST_F(EngineArchive, EncryptedEntryAnywhereRefusesTheArchive) {
  // The encrypted entry is a readme the filter would skip anyway, yet the whole archive fails with
  // libzip's text.
  ASSERT_TRUE(make_zip(zip, {{"llama-server", "S"}, {"docs/readme.txt", "secret notes", false, true}}));
  auto r = unpack_engine(dorv::fs::disk_files(), zip, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No password provided");
}

TEST_F(EngineArchive, NotAnArchiveAndMissingFile) {
  // A file that is not a ZIP and a path that does not exist each fail; the second carries the
  // system's text with its error number.
  test::put(zip, "this is no zip file at all");
  auto r = unpack_engine(dorv::fs::disk_files(), zip, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Not a zip archive");
  r = unpack_engine(dorv::fs::disk_files(), tmp / "missing.zip", dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

TEST_F(EngineArchive, HostileNamesAndLinksStayInsideTheFolder) {
  const auto outside = tmp / "outside.so";
  test::put(outside, "UNTOUCHED");
  std::filesystem::create_directories(dest);
  // dest already holds a symbolic link pointing outside, so the entry of that name must replace
  // the link with a plain file rather than write through it.
  std::filesystem::create_symlink(outside, dest / "libplanted.so");
  ASSERT_TRUE(make_zip(zip, {
                                {"../../outside.so", "DOTDOT"},
                                {"/abs/libabs.so", "ABS"},
                                {"..\\..\\libback.so", "BACK"},
                                {"liblink.so", "/etc/passwd", false, false, false, true},
                                {"libplanted.so", "PLANTED"},
                                {"llama-server", "S"},
                            }));
  // Names with .., a leading slash or backslashes are cut to their last part, and the entry marked
  // as a Unix link becomes a plain file holding the link's target text.
  ASSERT_TRUE(unpack_engine(dorv::fs::disk_files(), zip, dest));
  EXPECT_EQ(test::slurp(outside), "UNTOUCHED");
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"outside.so", "libabs.so", "libback.so", "liblink.so",
                                                   "libplanted.so", "llama-server"}));
  EXPECT_FALSE(std::filesystem::is_symlink(dest / "liblink.so"));
  EXPECT_EQ(test::slurp(dest / "liblink.so"), "/etc/passwd");
  EXPECT_FALSE(std::filesystem::is_symlink(dest / "libplanted.so"));
  EXPECT_EQ(test::slurp(dest / "libplanted.so"), "PLANTED");
  // Nothing new appears beside dest in tmp/ai.
  EXPECT_EQ(names_in(tmp / "ai"), (std::set<std::string>{"e-0123456789ab"}));
}

}  // namespace
}  // namespace dorv::aiget
