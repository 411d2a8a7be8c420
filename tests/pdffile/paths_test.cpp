/*
 * Tests path equality and keys in both Windows and POSIX forms, along with the name and folder
 * helpers. It also covers the Opened slot registry and how launch arguments become file paths.
 * path_key must agree with paths_equal so the registry can find a slot by key, and the registry is
 * checked against register_by_search, a plain search over every slot, on randomly spelled paths.
 * The launch tests use the real disk through disk_files inside a temporary folder.
 */
#include "pdffile/paths.h"

#include <random>

#include "fixture.h"
#include "pdffile/launch.h"
#include "pdffile/opened.h"

namespace dorv::pdffile::testing {
namespace {

struct EqCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(PathEquality, WindowsForm) {
  // In Windows form, "/" and "\" are the same separator and the drive letter ignores case, but the
  // rest of the path keeps its case. Trailing separators and "." drop out, while ".." stays a
  // name. After the "\\?\" prefix nothing is normalised except the drive letter's case. A server
  // name keeps its case, and "C:a" is relative to the drive rather than its root.
  const EqCase cases[] = {
      {"C:/Docs//plan.pdf", "c:\\Docs\\plan.pdf", true},
      {"C:\\Docs\\Plan.pdf", "c:\\Docs\\plan.pdf", false},
      {"c:\\a\\b.jpg", "C:/a/b.jpg", true},
      {"C:\\a\\B.jpg", "C:/a/b.jpg", false},
      {"C:\\Docs\\", "C:\\Docs", true},
      {"C:\\Docs\\.\\plan.pdf", "C:\\Docs\\plan.pdf", true},
      {"C:\\a\\..\\b", "C:\\b", false},
      {"C:\\a\\..\\b", "C:/a/../b", true},
      {"\\\\?\\C:\\Docs\\plan.pdf", "C:\\Docs\\plan.pdf", false},
      {"\\\\?\\C:\\Docs\\plan.pdf", "\\\\?\\c:\\Docs\\plan.pdf", true},
      {"\\\\?\\C:\\Docs/plan.pdf", "\\\\?\\C:\\Docs\\plan.pdf", false},
      {"\\\\?\\C:\\Docs\\.\\plan.pdf", "\\\\?\\C:\\Docs\\plan.pdf", false},
      {"\\\\server\\share\\a", "//server/share/a", true},
      {"\\\\server\\share\\a", "\\\\Server\\share\\a", false},
      {"\\\\server\\share\\a", "C:\\a", false},
      {"C:a", "C:\\a", false},
      {"./a", "a", false},
      {"a/./b", "a/b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal_as(PathForm::windows, c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // In each case equal keys must go with equal paths, so the keyed registry can stand in for
    // comparison.
    EXPECT_EQ(path_key_as(PathForm::windows, c.a) == path_key_as(PathForm::windows, c.b), c.equal)
        << c.a << " vs " << c.b;
  }
}

TEST(PathEquality, LinuxForm) {
  // In POSIX form, doubled and trailing "/" and "." components drop out, case counts, and ".." is
  // not resolved. Absolute, relative and "./" spellings all differ.
  const EqCase cases[] = {
      {"/home/u/Docs//plan.pdf", "/home/u/Docs/plan.pdf", true},
      {"/home/u/Docs/plan.pdf/", "/home/u/Docs/plan.pdf", true},
      {"/home/u/./Docs/plan.pdf", "/home/u/Docs/plan.pdf", true},
      {"/home/u/Docs/Plan.pdf", "/home/u/Docs/plan.pdf", false},
      {"/a/../b", "/b", false},
      {"a\\b", "a/b", false},  // "\" is a plain character here
      {"/a", "a", false},
      {"./a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal_as(PathForm::posix, c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The default functions must give the POSIX answers on the platform these tests run on.
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

// Names that hold what could pass for a key's own marks never run into
// their neighbours' keys.
TEST(PathEquality, KeysOfDifferentPathsDiffer) {
  // Ten texts that are pairwise unequal paths; each key must equal only its own.
  const char* paths[] = {"/a/b", "/a/nb", "/ab", "/a/1:b", "/a/1:nb", "/a\\b", "a/b", "./a/b", "/a/../b", "/a/b/.."};
  for (const char* a : paths)
    for (const char* b : paths) EXPECT_EQ(path_key(a) == path_key(b), std::string_view(a) == b) << a << " vs " << b;
}

TEST(Names, ExtensionStemAndFolder) {
  // Only the last extension counts, compared without case, and it needs a non-empty stem, so
  // ".pdf" alone has none.
  EXPECT_FALSE(has_extension(".pdf", OPEN_TYPES));
  EXPECT_TRUE(has_extension("a.tar.pdf", OPEN_TYPES));
  EXPECT_TRUE(has_extension("/x/PHOTO.JPG", PICTURE_TYPES));
  EXPECT_FALSE(has_extension("plan", OPEN_TYPES));
  EXPECT_FALSE(has_extension("plan.", OPEN_TYPES));
  EXPECT_FALSE(has_extension("x.pdf.lnk", OPEN_TYPES));
  // An extension that is not valid UTF-8 never matches, even when it is listed.
  EXPECT_FALSE(has_extension("x.pd\xFF", std::array<std::string_view, 1>{"pd\xFF"}));
  EXPECT_FALSE(has_extension("x.pdff", OPEN_TYPES));

  EXPECT_EQ(file_stem("/d/Plan.pdf"), "Plan");
  EXPECT_EQ(file_stem("/d/a.tar.gz"), "a.tar");
  // A name that is only a dot-prefix is all stem.
  EXPECT_EQ(file_stem("/d/.pdf"), ".pdf");
  EXPECT_EQ(file_stem("/"), std::nullopt);
  EXPECT_EQ(extension("/d/name."), "");
  EXPECT_EQ(final_name("/d/x.pdf/"), "x.pdf");
  // A trailing separator is ignored, but ".." is not a final name.
  EXPECT_EQ(final_name("/d/.."), std::nullopt);
  // Bytes that are not UTF-8 become U+FFFD in the display text.
  EXPECT_EQ(file_name_text("/d/\xFFx.pdf"), "\xEF\xBF\xBDx.pdf");

  EXPECT_EQ(parent_dir("/d/e/Plan.pdf")->native(), "/d/e");
  EXPECT_EQ(parent_dir("/Plan.pdf")->native(), "/");
  // The root and a bare name have no parent folder, and both fail with the same text.
  EXPECT_EQ(parent_dir("/").error().text, "no folder");
  EXPECT_EQ(parent_dir("Plan.pdf").error().text, "no folder");
}

TEST(PathRules, TheFolderOfAPathInEitherForm) {
  struct Case {
    PathForm form;
    std::string_view path;
    std::optional<std::string> folder;
  } cases[] = {
      {PathForm::posix, "/d/./e//Plan.pdf/", "/d/e"},
      {PathForm::posix, "./Plan.pdf", "."},
      {PathForm::posix, "a\\b", std::nullopt},
      {PathForm::posix, "C:/x.pdf", "C:"},
      {PathForm::windows, "C:\\d\\e\\Plan.pdf", "C:\\d\\e"},
      {PathForm::windows, "c:/Plan.pdf", "c:\\"},
      {PathForm::windows, "C:Plan.pdf", "C:"},
      {PathForm::windows, "C:\\", std::nullopt},
      {PathForm::windows, "\\\\srv\\share\\a\\b.pdf", "\\\\srv\\share\\a"},
      {PathForm::windows, "\\\\?\\C:\\a\\b.pdf", "\\\\?\\C:\\a"},
      {PathForm::windows, "\\\\?\\UNC\\srv\\share\\b.pdf", "\\\\?\\UNC\\srv\\share\\"},
      {PathForm::windows, "a\\b", "a"},
      {PathForm::windows, "Plan.pdf", std::nullopt},
  };
  // In POSIX form, the path is normalised before the last name is dropped; "a\b" is one component
  // with no folder, and "C:" is just a folder name. In Windows form, a drive root keeps its
  // separator, "C:Plan.pdf" gives the drive alone, and a root has no folder. The "\\?\UNC" form
  // keeps the share root's trailing separator.
  for (const auto& c : cases) EXPECT_EQ(parent_dir_as(c.form, c.path), c.folder) << c.path;
}

TEST(OpenedRegistry, EqualPathsKeepTheirSlot) {
  // Launch paths are taken as given, duplicates included, so three slots exist.
  Opened opened({"/a/x.pdf", "/a/y.pdf", "/a/x.pdf"});
  EXPECT_EQ(opened_count(opened), 3u);
  // "/a//y.pdf" matches slot 1, and z.pdf is new at slot 3. The trailing-slash spelling finds 3
  // again, and X.pdf differs in case, so it gets 4.
  auto slots = register_opened(opened, {"/a//y.pdf", "/a/z.pdf", "/a/z.pdf/", "/a/X.pdf"});
  EXPECT_EQ(slots, (std::vector<std::uint64_t>{1, 3, 3, 4}));
  EXPECT_EQ(opened_count(opened), 5u);
  // No slot number means slot 0.
  EXPECT_EQ(opened_file(opened, std::nullopt)->native(), "/a/x.pdf");
  EXPECT_EQ(opened_file(opened, 3)->native(), "/a/z.pdf");
  EXPECT_EQ(opened_file(opened, 5).error().text, "no file");
  // Appending skips the equality lookup, so a path already registered still gets the next new
  // slot.
  EXPECT_EQ(*append_opened(opened, "/a/x.pdf"), 5u);

  // With the lock broken, registering returns no slots, reading and appending fail with "busy",
  // and the count is empty.
  opened.slots.break_lock();
  EXPECT_TRUE(register_opened(opened, {"/a/new.pdf"}).empty());
  EXPECT_EQ(opened_file(opened, 0).error().text, "busy");
  EXPECT_EQ(opened_count(opened), std::nullopt);
  EXPECT_EQ(append_opened(opened, "/a/x.pdf").error().text, "busy");
}

// The registry as it was first written: every path compared with every
// slot from slot 0 upward. The keyed registry must answer just the same.
std::vector<std::uint64_t> register_by_search(std::vector<stdfs::path>& slots, const std::vector<stdfs::path>& paths) {
  std::vector<std::uint64_t> out;
  for (const auto& p : paths) {
    // A miss leaves found at the current size, which is both the index the pushed path takes and
    // the answer given for it.
    std::uint64_t found = slots.size();
    for (std::uint64_t i = 0; i < slots.size(); ++i) {
      if (paths_equal(slots[i], p)) {
        found = i;
        break;
      }
    }
    if (found == slots.size()) slots.push_back(p);
    out.push_back(found);
  }
  return out;
}

TEST(OpenedRegistry, AnswersAsTheSearchOverEverySlotDoes) {
  // The same few places written many ways: repeated and trailing
  // separators and "." components (equal), letter case, "..", a leading
  // "." and a relative form (not equal).
  auto written = [](unsigned form, const std::string& d, const std::string& img) -> std::string {
    const std::string name = "img" + img + ".jpg";
    switch (form) {
      case 0: return "/p/d" + d + "/" + name;
      case 1: return "/p//d" + d + "/./" + name;
      case 2: return "/p/d" + d + "/" + name + "/";
      case 3: return "/p/./d" + d + "//" + name + "//";
      case 4: return "/p/d" + d + "/IMG" + img + ".jpg";
      case 5: return "/p/d" + d + "/../d" + d + "/" + name;
      case 6: return "./p/d" + d + "/" + name;
      default: return "p/d" + d + "/" + name;
    }
  };
  // The fixed seed makes every run draw the same paths. Spellings 0 to 3 are equal to each other
  // and 4 to 7 are not; 4 folders and 40 images keep repeats frequent.
  std::mt19937 rng(19);
  auto some_paths = [&](int n) {
    std::vector<stdfs::path> out;
    for (int i = 0; i < n; ++i)
      out.push_back(written(rng() % 8, std::to_string(rng() % 4), std::to_string(rng() % 40)));
    return out;
  };
  std::vector<stdfs::path> launch = some_paths(30);
  std::vector<stdfs::path> searched = launch;
  Opened opened(launch);  // the launch files stand as given, duplicates too
  for (int call = 0; call < 20; ++call) {
    auto paths = some_paths(1 + static_cast<int>(rng() % 120));
    EXPECT_EQ(register_opened(opened, paths), register_by_search(searched, paths)) << "call " << call;
    // On calls 0, 5, 10 and 15 the first path is appended as a new slot in both models, so equal
    // paths end up in two slots, and later lookups must still answer the lower one.
    if (call % 5 == 0) {
      EXPECT_EQ(*append_opened(opened, paths.front()), searched.size());
      searched.push_back(paths.front());
    }
  }
  ASSERT_EQ(opened_count(opened), searched.size());
  // Every slot must hold the exact spelling first given for it.
  for (std::uint64_t i = 0; i < searched.size(); ++i) EXPECT_EQ(*opened_file(opened, i), searched[i]);
}

TEST(LaunchFiles, KeepsExistingFilesOfOpenTypesInOrder) {
  TempDir tmp;
  auto cwd = tmp / "cwd";
  write_text(cwd / "plan.PDF", "%PDF-1");
  write_text(cwd / "photo.jpeg", "j");
  write_text(cwd / "notes.txt", "t");
  write_text(tmp / "data" / "a.zip", "z");
  stdfs::create_directories(cwd / "x.pdf");
  write_text(cwd / "x.pdf.lnk", "l");
  stdfs::create_symlink(cwd / "plan.PDF", cwd / "y.pdf");
  ::mkfifo((cwd / "pipe.pdf").c_str(), 0600);

  // The first argument is the program and is skipped; relative arguments resolve against cwd.
  std::vector<std::string> args = {
      "/usr/bin/dorv", "plan.PDF",  "photo.jpeg", "notes.txt", "missing.pdf", (tmp / "data" / "a.zip").string(),
      "x.pdf",         "x.pdf.lnk", "y.pdf",      "pipe.pdf"};
  auto canon_cwd = stdfs::canonical(cwd);
  // Missing files, other types, a folder named x.pdf, a .lnk file and a named pipe are all
  // dropped; the rest keep argument order as canonical paths.
  auto got = launch_file_paths(dorv::fs::disk_files(), args, cwd);
  std::vector<stdfs::path> want = {canon_cwd / "plan.PDF", canon_cwd / "photo.jpeg",
                                   stdfs::canonical(tmp / "data" / "a.zip"), canon_cwd / "plan.PDF"};
  EXPECT_EQ(got, want);

  // The allowed-file check follows links and requires a regular file.
  EXPECT_TRUE(is_allowed_file(dorv::fs::disk_files(), cwd / "y.pdf"));
  EXPECT_FALSE(is_allowed_file(dorv::fs::disk_files(), cwd / "x.pdf"));
  EXPECT_FALSE(is_allowed_file(dorv::fs::disk_files(), cwd / "pipe.pdf"));
}

TEST(LaunchFiles, SecondLaunchResolvesAgainstItsOwnFolder) {
  TempDir tmp;
  write_text(tmp / "other" / "b.png", "p");
  // Relative arguments resolve against the folder passed with the second launch.
  auto got = second_launch_paths(dorv::fs::disk_files(), {"dorv", "b.png"}, (tmp / "other").string());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], stdfs::canonical(tmp / "other" / "b.png"));
  // The same name in a folder where it does not exist gives nothing, and so do empty arguments.
  EXPECT_TRUE(second_launch_paths(dorv::fs::disk_files(), {"dorv", "b.png"}, tmp.path().string()).empty());
  EXPECT_TRUE(second_launch_paths(dorv::fs::disk_files(), {}, "").empty());
}

}  // namespace
}  // namespace dorv::pdffile::testing
