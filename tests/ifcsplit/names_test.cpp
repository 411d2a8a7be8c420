/*
 * Checks the text handling behind part names: Unicode classes and UTF-8 decoding, decoding STEP
 * string escapes, taking a storey's name from its third attribute, reading that name through a
 * bounded window of the model file, and turning a number and a name into a part file name.
 */
#include <gtest/gtest.h>

#include "ifcsplit/names.h"
#include "ifcsplit/unicode.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

TEST(Unicode, PropertiesFromIcu) {
  // No-break space, next line and the line and ideographic separators count as white space; the
  // byte order mark and the zero width space do not.
  for (char32_t c : {U' ', U'\t', U'\r', U'\x0B', U'\x85', U'\xA0', U'\x2028', U'\x3000'})
    EXPECT_TRUE(is_white_space(c));
  for (char32_t c : {U'\xFEFF', U'a', U'\x200B'}) EXPECT_FALSE(is_white_space(c));
  // Numbers of every kind count, not only decimal digits: a superscript, a Roman numeral and an
  // Arabic-Indic digit are among them.
  for (char32_t c : {U'a', U'\xC9', U'\x42D', U'\x6F22', U'7', U'\xB2', U'\x216B', U'\x0663'})
    EXPECT_TRUE(is_letter_or_number(c));
  for (char32_t c : {U'-', U'_', U' ', U'.', U'/', U'\x2014'}) EXPECT_FALSE(is_letter_or_number(c));
  // A cut-short sequence (two bytes of a three-byte one, then b) yields one replacement character,
  // and so does the lone 0xFF byte.
  EXPECT_EQ(decode_utf8("a\xE2\x82"
                        "b\xFF"),
            (std::u32string{U'a', kReplacement, U'b', kReplacement}));
}

TEST(Names, DecodeStepString) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"D\\X2\\00FC\\X0\\sseldorf", "D\xC3\xBCsseldorf"},
      {"\\X2\\00C400D6\\X0\\", "\xC3\x84\xC3\x96"},
      {"It''s", "It's"},
      {"\\X2\\0041", "A"},
      {"\\X2\\00410\\X0\\", "A"},
      {"\\X2\\ZZZZ0041\\X0\\", "A"},
      {"\\X2\\+041\\X0\\", "A"},
      {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},
      {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},
      {"\\X2\\D83D\\X0\\\\X2\\DE00\\X0\\", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\\X\\E9b\\P\\", "a\\X\\E9b\\P\\"},
      // "\S\" keeps its character, which never pairs with an apostrophe
      // after it; a doubled backslash is one.
      {"x\\S\\'''y", "x\\S\\''y"},
      {"C:\\\\X2\\\\0041", "C:\\X2\\0041"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_step_string(c.in), c.out) << c.in;
}

// The name is the third top-level attribute: commas inside a string or a nested list do not count,
// and spaces around it are allowed. A $, a *, a number, a missing attribute or a cut-off entity
// each give an empty name.
TEST(Names, PartNameFromTheThirdAttribute) {
  struct Case {
    std::string entity, name;
  } cases[] = {
      {"#17=IFCBUILDINGSTOREY('0004',#5,'Level 1',$,$,#16,$,$,.ELEMENT.,0.);", "Level 1"},
      {"#17=IFCBUILDINGSTOREY('0004',#5,  'D\\X2\\00FC\\X0\\sseldorf'  ,$);", "D\xC3\xBCsseldorf"},
      {"#17=IFCBUILDINGSTOREY('a,b',(#5,#6),'It''s (1), ok');", "It's (1), ok"},
      {"#17=IFCBUILDINGSTOREY('0004',#5,$,$);", ""},
      {"#17=IFCBUILDINGSTOREY('0004',#5,*);", ""},
      {"#17=IFCBUILDINGSTOREY('0004',#5);", ""},
      {"#17=IFCBUILDINGSTOREY('0004',#5,12.5);", ""},
      {"#17=IFCBUILDINGSTOREY", ""},
      {"#17=IFCBUILDINGSTOREY('0\\S\\'4',#5,'\\S\\'Nord\\S\\'');", "\\S\\'Nord\\S\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_name_from_bytes(c.entity), c.name) << c.entity;
}

TEST(Names, ReadPartNameLooksAtMost4096Bytes) {
  test::TempDir dir;
  const std::string path = (dir / "names.ifc").string();
  const std::string short_one = "#1=IFCSPACE('g',#2,'Room 1',$);";
  const std::string long_one = "#2=IFCSPACE('g',#2,'" + std::string(5000, 'n') + "',$);";
  // The window ends right after the first of a doubled apostrophe.
  std::string cut = "#3=IFCSPACE('g',#2,'";
  // Worked: the prefix is 20 bytes, then kNameWindow - 21 c's and one apostrophe fill the window
  // exactly, so that apostrophe reads as the closing one and the name is the c's alone.
  cut += std::string(kNameWindow - cut.size() - 1, 'c') + "''x',$);";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs((short_one + long_one + cut).c_str(), f);
    std::fclose(f);
  }
  auto file = ReadFile::open(dorv::fs::disk_files(), path);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_part_name(*file, {0, short_one.size(), 0, 0, 0}), "Room 1");
  // A closing apostrophe past the window gives no name rather than a cut one.
  EXPECT_EQ(read_part_name(*file, {short_one.size(), long_one.size(), 0, 0, 0}), "");
  EXPECT_EQ(read_part_name(*file, {short_one.size() + long_one.size(), cut.size(), 0, 0, 0}),
            std::string(kNameWindow - 21, 'c'));
  // Beyond the end of the file: no name.
  EXPECT_EQ(read_part_name(*file, {1 << 20, 100, 0, 0, 0}), "");
}

// Each character that is neither a letter, a number nor an underscore becomes one dash. Dashes at
// the ends are dropped, numbers below ten get a leading zero, and a blank name becomes part. An
// ASCII name longer than 40 characters is cut to 40, keeping a dash the cut leaves at its end.
TEST(Names, PartFileNames) {
  struct Case {
    std::size_t number;
    std::string name, file;
  } cases[] = {
      {3, "Level 1", "03-Level-1.ifc"},
      {12, "2. OG / Nord", "12-2--OG---Nord.ifc"},
      {1, "   ", "01-part.ifc"},
      {1, "", "01-part.ifc"},
      {7, "(EG)", "07-EG.ifc"},
      {4,
       "\xC3\x89"
       "b\xC3\xA8"
       "ne",
       "04-\xC3\x89"
       "b\xC3\xA8"
       "ne.ifc"},
      {5, "\xD0\xAD\xD1\x82\xD0\xB0\xD0\xB6 2", "05-\xD0\xAD\xD1\x82\xD0\xB0\xD0\xB6-2.ifc"},
      {6, "snake_case", "06-snake_case.ifc"},
      {100, "Roof", "100-Roof.ifc"},
      {9, std::string(50, 'a'), "09-" + std::string(40, 'a') + ".ifc"},
      {9, std::string(39, 'a') + "-b" + std::string(10, 'c'), "09-" + std::string(39, 'a') + "-.ifc"},
      // Each U+FFFD of an invalid sequence becomes one "-".
      {2,
       "a\xFF\xFE"
       "b",
       "02-a--b.ifc"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_file_name(c.number, c.name), c.file) << c.name;
}

}  // namespace
}  // namespace dorv::ifcsplit
