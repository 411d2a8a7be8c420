/*
 * Checks how the AI folder is found under the local data home. A usable own folder comes first,
 * then usable sibling folders in their table order, and the own folder otherwise. Only regular
 * files count. The engine marker file may name a subfolder that holds the engine, and
 * engine_dir_name builds such subfolder names.
 */
#include "ai/ai_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/runtime.h"
#include "base/text.h"
#include "scripted_desk.h"

namespace dorv::ai {
namespace {

namespace stdfs = std::filesystem;

class AiFolder : public ::testing::Test, protected test::ScriptedDesk {
 protected:
  AiFolder() : ScriptedDesk("dorv-ai-") {}

  // Dereferences data_home, so this works only while the data home is set.
  stdfs::path data_of(std::string_view id) const { return *plat.folders_.data_home / id / "ai"; }
  static void put(const stdfs::path& p, std::string_view text = "x") {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string trim_marker(const std::string& m) { return std::string(trim_white_space(m)); }
  // The engine executable and the model are all a folder needs to be usable; the projector only
  // adds vision.
  static void make_usable(const stdfs::path& dir) {
    put(dir / kEngineExeName);
    put(dir / kModelName);
  }
};

TEST_F(AiFolder, OwnFolderFirstThenSiblingsInTableOrderThenOwn) {
  const stdfs::path own = data_of("com.quorvelbuild.dorvmodel");
  EXPECT_EQ(ai_dir(app), own);
  // Nothing usable anywhere: the own folder, which does not exist.
  EXPECT_EQ(find_ai_dir(app), own);
  EXPECT_FALSE(ai_readiness(app).ready);

  // Two usable siblings: the one the table lists earlier wins.
  make_usable(data_of("com.quorvelbuild.dorvreview"));
  make_usable(data_of("com.quorvelbuild.dorvforma"));
  EXPECT_EQ(find_ai_dir(app), data_of("com.quorvelbuild.dorvforma"));

  // A usable own folder wins over any usable sibling.
  make_usable(own);
  EXPECT_EQ(find_ai_dir(app), own);
  auto r = ai_readiness(app);
  EXPECT_TRUE(r.ready);
  EXPECT_FALSE(r.vision);
  put(own / kProjectorName);
  EXPECT_TRUE(ai_readiness(app).vision);
}

TEST_F(AiFolder, NoLocalDataFolderMeansNoFolder) {
  plat.folders_.data_home.reset();
  EXPECT_EQ(ai_dir(app), std::nullopt);
  EXPECT_EQ(find_ai_dir(app), std::nullopt);
  auto r = ai_readiness(app);
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(r.vision);
}

TEST_F(AiFolder, FoldersUnderTheFileNamesDoNotCount) {
  const stdfs::path own = data_of("com.quorvelbuild.dorvmodel");
  put(own / kEngineExeName);
  // A directory under the model's name does not make the folder an AI folder.
  stdfs::create_directories(own / kModelName);
  EXPECT_FALSE(is_ai_folder(dorv::fs::disk_files(), own));
  // A projector without a model is neither ready nor vision.
  stdfs::remove(own / kModelName);
  put(own / kProjectorName);
  auto r = ai_readiness(app);
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(r.vision);
}

// The marker's trimmed text must name, exactly and with matching case, a folder directly inside
// that holds the executable. Anything else, such as a separator, an inner space, a parent step, an
// invalid byte, empty text or a folder without the executable, falls back to the executable at the
// top.
TEST_F(AiFolder, EngineMarkerNamesAFolderDirectlyInside) {
  const stdfs::path dir = tmp / "pack";
  put(dir / "e-0123abcdef45" / kEngineExeName);
  put(dir / "e-AB-9" / kEngineExeName);
  struct Case {
    std::string marker;
    bool inside;
  };
  const Case cases[] = {
      {"e-0123abcdef45", true},
      {"e-0123abcdef45\n", true},
      {"\xE2\x80\x83 e-0123abcdef45\r\n", true},  // Unicode white space trimmed
      {"e-AB-9", true},
      {"E-0123abcdef45", false},
      {"e-0123abcdef45.", false},
      {"e-0123/abcdef45", false},
      {"e-0123\\abcdef45", false},
      {"e-0123 abcdef45", false},
      {"../e-0123abcdef45", false},
      {"e-missing", false},  // names a folder without the executable
      {"e-0123abcdef45\xFF", false},
      {"", false},
  };
  for (const auto& c : cases) {
    put(dir / kEngineMarkerName, c.marker);
    // The expected path uses the same trimmed marker text that the code under test uses.
    const stdfs::path want = c.inside ? dir / trim_marker(c.marker) / kEngineExeName : dir / kEngineExeName;
    EXPECT_EQ(engine_exe_path(dorv::fs::disk_files(), dir), want) << c.marker;
  }
  // Without a marker, the executable is expected at the top of the folder.
  stdfs::remove(dir / kEngineMarkerName);
  EXPECT_EQ(engine_exe_path(dorv::fs::disk_files(), dir), dir / kEngineExeName);
}

// The result is "e-" followed by at most the first twelve characters, lower-cased. Shorter input
// is used whole, and empty input gives "e-".
TEST(EngineDirName, FirstTwelveDigitsLowerCased) {
  EXPECT_EQ(engine_dir_name("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"), "e-0123456789ab");
  EXPECT_EQ(engine_dir_name("AbC"), "e-abc");
  EXPECT_EQ(engine_dir_name(""), "e-");
}

}  // namespace
}  // namespace dorv::ai
