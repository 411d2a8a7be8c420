#include "base/text.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Two lone continuation bytes are two.
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A surrogate encoded in UTF-8 is invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9"));
}

TEST(PathText, NamesAreTheirBytesHereAndDisplayReplacesWhatIsInvalid) {
  // POSIX names are bytes: they pass both ways as they stand, invalid
  // UTF-8 included, so nothing that is refused today becomes acceptable.
  for (std::string name : {"/d/caf\xC3\xA9.pdf", "/d/\xFFx.pdf", "rel/a\\b"}) {
    std::filesystem::path p = path_from_utf8(name);
    EXPECT_EQ(p.native(), name);
    EXPECT_EQ(path_utf8(p), name);
  }
  EXPECT_EQ(path_text(path_from_utf8("/d/\xFFx.pdf")), "/d/\xEF\xBF\xBDx.pdf");
}

}  // namespace
}  // namespace dorv

namespace dorv {
TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83x\xC2\xA0"), "x");  // em space, no-break space
  EXPECT_EQ(trim_white_space("\xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(SplitWhiteSpace, RunsCountOnceAndUnicodeSpacesSplit) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("http/1.1  200\tok\r\n"), (V{"http/1.1", "200", "ok"}));
  EXPECT_EQ(split_white_space("\xE2\x80\x83"
                              "a\xC2\xA0"
                              "b "),
            (V{"a", "b"}));
  EXPECT_EQ(split_white_space("\xFF x"), (V{"\xFF", "x"}));
  EXPECT_EQ(split_white_space(" \n "), V{});
  EXPECT_EQ(split_white_space("a b c d", 2), (V{"a", "b"}));
  EXPECT_EQ(split_white_space(" a bc", 2), (V{"a", "bc"}));
}
}  // namespace dorv
