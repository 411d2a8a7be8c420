/*
 * Tests check_rel_path, which admits only relative paths of plain components and hands them back
 * with '/' separators. It also tests the work folder: work_dir makes DORV under Documents, else
 * under home, and resolve_work_path maps a checked relative path into it, creating parent folders
 * on request and refusing any route that leaves it.
 */
#include "pdffile/work_dir.h"

#include "fixture.h"

namespace dorv::pdffile::testing {
namespace {

// Backslashes become slashes; empty and "." components inside the path and a trailing slash are
// dropped; names that only begin like reserved device names pass.
TEST(CheckRelPath, AcceptsPlainComponentsAndNormalisesSeparators) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/", "a"},
      {"1/2/3/4/5/6", "1/2/3/4/5/6"},
      {"con1", "con1"},
      {"com5", "com5"},
      {"console.txt", "console.txt"},
      {"lpt", "lpt"},
      {" leading space", " leading space"},
      {"name.tar.gz", "name.tar.gz"},
      {"caf\xC3\xA9.pdf", "caf\xC3\xA9.pdf"},
  };
  for (const auto& c : cases) {
    auto r = check_rel_path(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->native(), c.want) << c.text;
  }
}

// All of these are refused with the one text "bad path": empty or absolute paths, drive and share
// forms, a leading ./ or ../, more than six components, reserved device names in any case and with
// any extension, hidden names such as .git, components ending in a dot or space, the characters
// <>:"|?* and control characters, C1 ones and DEL included.
TEST(CheckRelPath, RejectsWhatIsNotAPlainRelativePath) {
  const std::string bad[] = {
      "",
      "/a",
      "./a",
      "../a",
      "a/../b",
      "C:/a",
      "C:a",
      "\\\\server\\share\\a",
      "1/2/3/4/5/6/7",
      "con",
      "Con.txt",
      "nul.tar.gz",
      "lpt3",
      "com1.pdf",
      ".git",
      "a/.hidden",
      "name.",
      "name ",
      "a/b /c",
      "a<b",
      "a>b",
      "a:b",
      "a\"b",
      "a|b",
      "a?b",
      "a*b",
      "a\tb",
      "a\xC2\x85"
      "b",
      "a\x7f"
      "b",
      "/",
      ".",
      "..",
      "//",
  };
  for (const auto& t : bad) {
    auto r = check_rel_path(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().text, "bad path") << t;
  }
}

TEST(CheckRelPath, LengthLimitsInBytes) {
  // The whole path may hold 400 bytes and each component 160; here 133 + 1 + 133 + 1 + 132 = 400.
  std::string a(133, 'x');
  std::string whole400 = a + "/" + a + "/" + std::string(132, 'x');
  ASSERT_EQ(whole400.size(), 400u);
  EXPECT_TRUE(check_rel_path(whole400));
  EXPECT_FALSE(check_rel_path(whole400 + "x"));
  EXPECT_TRUE(check_rel_path(std::string(160, 'y')));
  EXPECT_FALSE(check_rel_path(std::string(161, 'y')));
  // Two-byte letters count twice.
  std::string e160;
  for (int i = 0; i < 80; ++i) e160 += "\xC3\xA9";
  EXPECT_TRUE(check_rel_path(e160));
  EXPECT_FALSE(check_rel_path(e160 + "e"));
}

class WorkDir : public Desk {};

TEST_F(WorkDir, IsCreatedInDocumentsElseHome) {
  auto w = work_dir(app);
  ASSERT_TRUE(w) << w.error().text;
  // The fixture's Documents folder comes first; with it gone the folder is made under home, and
  // with home gone too no folder is found.
  EXPECT_EQ(*w, stdfs::canonical(work()));

  plat.folders_.documents_dir.reset();
  w = work_dir(app);
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(*w, stdfs::canonical(tmp / "home" / "DORV"));

  plat.folders_.home_dir.reset();
  EXPECT_EQ(work_dir(app).error().text, "no Documents folder");
}

TEST_F(WorkDir, CreationFailureIsTheSystemText) {
  write_text(docs() / "DORV", "a file in the way");
  // A file already named DORV stops creation, and the error text is the system's own, here errno
  // 20.
  EXPECT_EQ(work_dir(app).error().text, "Not a directory (os error 20)");
}

TEST_F(WorkDir, ResolveMissingParentCreatesOnlyWhenAsked) {
  auto root = *work_dir(app);
  // Without create, a missing parent is "not found" and nothing is made; with create, the parents
  // are made but never the file itself.
  EXPECT_EQ(resolve_work_path(app, "a/b/c.txt", false).error().text, "not found");
  EXPECT_FALSE(stdfs::exists(root / "a"));
  auto r = resolve_work_path(app, "a/b/c.txt", true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, root / "a" / "b" / "c.txt");
  EXPECT_TRUE(stdfs::is_directory(root / "a" / "b"));
  EXPECT_FALSE(stdfs::exists(*r));
  EXPECT_EQ(resolve_work_path(app, "../x", true).error().text, "bad path");
}

TEST_F(WorkDir, LinksOutOfTheWorkFolderAreRefused) {
  auto root = *work_dir(app);
  auto outside = tmp / "outside";
  stdfs::create_directories(outside);
  write_text(outside / "secret.txt", "s");
  stdfs::create_directory_symlink(outside, root / "out");

  // out links to a folder outside the work folder, so both reading and creating through it are
  // refused.
  EXPECT_EQ(resolve_work_path(app, "out/secret.txt", false).error().text, "bad path");
  // Creating through the link makes nothing outside.
  EXPECT_EQ(resolve_work_path(app, "out/new/x.txt", true).error().text, "bad path");
  EXPECT_FALSE(stdfs::exists(outside / "new"));
}

// A link on the way is followed while it resolves inside the work folder,
// absolute or relative; one that leaves it, even to come back, is refused,
// and so is a link as the place itself, wherever it points.
TEST_F(WorkDir, LinksOnTheWayPassWhileTheyStayInside) {
  auto root = *work_dir(app);
  stdfs::create_directories(root / "real");
  write_text(root / "real" / "f.txt", "f");
  stdfs::create_directory_symlink(root / "real", root / "alias");
  stdfs::create_directory_symlink("real", root / "rel");
  stdfs::create_directory_symlink("../DORV/real", root / "round");
  stdfs::create_symlink(root / "real" / "f.txt", root / "real" / "link.txt");

  for (const char* folder : {"real", "alias", "rel"}) {
    auto r = resolve_work_path(app, std::string(folder) + "/f.txt", false);
    ASSERT_TRUE(r) << folder << ": " << r.error().text;
    // The answer keeps the link's name in the path rather than its target.
    EXPECT_EQ(*r, root / folder / "f.txt");
  }
  auto made = resolve_work_path(app, "alias/new/x.txt", true);
  ASSERT_TRUE(made) << made.error().text;
  // Folders made through alias land in the real folder it points to.
  EXPECT_TRUE(stdfs::is_directory(root / "real" / "new"));
  EXPECT_EQ(resolve_work_path(app, "round/f.txt", false).error().text, "bad path");
  EXPECT_EQ(resolve_work_path(app, "real/link.txt", false).error().text, "bad path");
  EXPECT_EQ(resolve_work_path(app, "alias", false).error().text, "bad path");
  EXPECT_EQ(resolve_work_path(app, "alias/link.txt", false).error().text, "bad path");
  // A missing last name in an existing folder is accepted, but a file used as a folder is "not
  // found", not "bad path".
  EXPECT_TRUE(resolve_work_path(app, "real/missing.txt", false));
  EXPECT_EQ(resolve_work_path(app, "real/f.txt/x", false).error().text, "not found");
}

}  // namespace
}  // namespace dorv::pdffile::testing
