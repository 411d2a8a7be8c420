/*
 * Tests the strict semantic-version parser, which must write back exactly the text it read, and
 * the precedence that compare gives. Here build metadata also takes part in ordering, after the
 * pre-release part, as the ordered list shows.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace dorv::update {
namespace {

// Parses text that must be valid. If it is not, the test is flagged and carries on with a default
// SemVer.
SemVer v(const char* text) {
  auto p = parse_semver(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(SemVer{});
}

TEST(SemVerTest, ParsesTheStrictFormAndWritesItBack) {
  for (const char* text :
       {"1.0.0", "0.0.0", "2.1.0-beta.3", "1.0.0-alpha-1.0+build.007", "10.20.30+meta", "18446744073709551615.0.0"})
    EXPECT_EQ(semver_text(v(text)), text);
  // Refused: too few or too many parts, a prefix, leading zeros, empty or zero-led pre-release or
  // build parts, characters outside the allowed set, spaces, and a major number past the 64-bit
  // maximum.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                          "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "18446744073709551616.0.0", "-1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVerTest, PrecedenceRunsThroughNumbersPreReleaseAndBuild) {
  // Each orders strictly after the one before it.
  const char* order[] = {"0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",      "1.0.0+1",      "1.0.0+2",       "1.0.0+10",
                         "1.0.0+a",    "1.0.1-0",      "1.0.1",         "1.2.0",
                         "1.10.0",     "2.0.0"};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_EQ(compare(v(order[i - 1]), v(order[i])), std::strong_ordering::less) << order[i - 1] << " " << order[i];
    EXPECT_EQ(compare(v(order[i]), v(order[i - 1])), std::strong_ordering::greater) << order[i];
  }
  // Identical versions, build part included, compare equal.
  EXPECT_EQ(compare(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace dorv::update
