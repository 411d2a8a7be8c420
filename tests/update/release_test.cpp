/*
 * Tests the endpoint template, parsing of the release description, and the HTTP reason phrases.
 * parse_release takes the description text and this machine's platform key. It reads the version
 * and the optional notes and date, and takes the package from the platform's entry or from a
 * top-level url and signature. A release with no usable package still parses. Text that is not
 * such an object, lacks a valid version, is nested too deeply or has an overlong version is
 * refused.
 */
#include "update/release.h"

#include <gtest/gtest.h>

#include "update/http_reason.h"

namespace dorv::update {
namespace {

TEST(ReleaseTest, TheEndpointTemplateIsFilledIn) {
  EXPECT_EQ(fill_endpoint("https://localhost/api/desktop/update/{{target}}-model/{{arch}}/{{current_version}}",
                          update_target(), update_arch(), "1.0.0"),
            "https://localhost/api/desktop/update/linux-model/x86_64/1.0.0");
  // Every occurrence of a known placeholder is replaced, while an unknown one such as {{x}} is
  // left as it is.
  EXPECT_EQ(fill_endpoint("{{arch}}{{arch}}/{{x}}", "t", "a", "v"), "aa/{{x}}");
}

TEST(ReleaseTest, BothLayoutsAndTheirGaps) {
  auto r = parse_release(R"({"version":"1.2.0","notes":"Faster.","pub_date":"2026-05-01T12:00:00Z",
      "platforms":{"windows-x86_64":{"url":"https://w","signature":"W"},
                   "linux-x86_64":{"url":"https://l","signature":"L"}}})",
                         "linux-x86_64");
  ASSERT_TRUE(r);
  EXPECT_EQ(semver_text(r->version), "1.2.0");
  EXPECT_EQ(r->notes, "Faster.");
  EXPECT_EQ(r->pub_date, "2026-05-01T12:00:00Z");
  ASSERT_TRUE(r->package);
  EXPECT_EQ(r->package->url, "https://l");
  EXPECT_EQ(r->package->signature, "L");

  // With no platforms object, a top-level url and signature serve as the package.
  r = parse_release(R"({"version":"1.2.0","url":"https://top","signature":"T"})", "linux-x86_64");
  ASSERT_TRUE(r && r->package);
  EXPECT_EQ(r->package->url, "https://top");
  // notes is optional and absent here.
  EXPECT_FALSE(r->notes);

  // No entry for this platform, or one without its signature.
  for (const char* body :
       {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", R"({"version":"1.2.0","url":"u"})"}) {
    r = parse_release(body, "linux-x86_64");
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(r->package) << body;
  }
  // Refused: empty text, an array, cut-off JSON, a missing version, a v prefix, and a number given
  // as the version.
  for (const char* bad : {"", "[]", "{", R"({"notes":"x"})", R"({"version":"v1.2.0"})", R"({"version":3})"})
    EXPECT_FALSE(parse_release(bad, "linux-x86_64")) << bad;
}

// Nesting far past any description's, and a version far longer than a
// dialog can show, are refused before they cost anything.
TEST(ReleaseTest, DeepNestingAndLongVersionsAreRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"version":"1.2.0","x":)" + deep + "}", "the release description is nested too deeply"},
      {std::string(4 << 20, '['), "the release description is nested too deeply"},
      {R"({"version":"1.2.0","x":)" + std::string(63, '[') + std::string(63, ']') + "}", ""},
      {R"({"version":"1.2.0-)" + std::string(4000000, 'a') + R"("})", "the release description's version is too long"},
      {R"({"version":"1.2.0-)" + std::string(250, 'a') + R"("})", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_release(c.body, "linux-x86_64");
    // A body is expected to parse only when its error is empty. An array nested 63 deep inside the
    // object passes, and so does a 256-character version, which is the six characters of "1.2.0-"
    // plus 250.
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.body.substr(0, 40);
    if (!r) {
      EXPECT_EQ(r.error().text, c.error) << c.body.substr(0, 40);
    }
  }
}

TEST(ReleaseTest, ReasonPhrases) {
  EXPECT_EQ(http_reason(404), "Not Found");
  EXPECT_EQ(http_reason(500), "Internal Server Error");
  // A code with no phrase of its own gets this fixed text.
  EXPECT_EQ(http_reason(299), "<unknown status code>");
}

}  // namespace
}  // namespace dorv::update
