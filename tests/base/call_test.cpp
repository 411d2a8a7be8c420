/*
 * Checks how a Call's JSON payload is read key by key into typed values and how failures are
 * worded, how Headers are looked up and parsed as numbers, and how a JSON answer is written out.
 * Every key error starts with the key and the command, then gives the reason.
 */
#include "base/call.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

// Builds a Call whose payload is JSON, so tests can set one key at a time.
Call json_call(std::string command, Json payload) {
  Call c;
  c.command = std::move(command);
  c.payload = std::move(payload);
  return c;
}

TEST(KeyReaders, MissingKeyNamesKeyAndCommand) {
  auto c = json_call("dorv_read", {{"path", "a"}, {"at", 0}});
  auto r = key_unsigned(c, "len");
  ASSERT_FALSE(r);
  // The outer text names the key and command; the text after the colon names them again with the
  // reason.
  EXPECT_EQ(r.error().text, "invalid args `len` for command `dorv_read`: command dorv_read missing required key len");
}

TEST(KeyReaders, RawBodyFailsEveryKeyRead) {
  Call c;
  c.command = "dorv_list";
  // A bytes payload has no keys, so any key read fails, whatever the key.
  c.payload = Bytes{1, 2};
  auto r = key_text(c, "dir");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "invalid args `dir` for command `dorv_list`: command dorv_list expected a value for key dir "
            "but the IPC call used a bytes payload");
}

TEST(KeyReaders, UnsignedRejectsNegativeFractionAndText) {
  // Only JSON integers pass: 1e3 is whole but stored as a float, so it is refused like 1.5.
  for (Json bad : {Json(-1), Json(1.5), Json("3"), Json(true), Json(1e3)}) {
    auto c = json_call("dorv_read", {{"at", bad}});
    auto r = key_unsigned(c, "at");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_TRUE(r.error().text.starts_with("invalid args `at` for command `dorv_read`: invalid ")) << r.error().text;
  }
  // The largest 64-bit value is accepted without overflow.
  auto c = json_call("dorv_read", {{"at", 18446744073709551615ull}});
  EXPECT_EQ(*key_unsigned(c, "at"), 18446744073709551615ull);
}

TEST(KeyReaders, OptionalNullIsAbsent) {
  // An explicit null reads as absent, the same as a missing key, not as an error.
  auto c = json_call("dorv_pdf_opened", {{"n", nullptr}});
  auto r = key_opt_unsigned(c, "n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  auto missing = json_call("dorv_pdf_opened", Json::object());
  EXPECT_FALSE(key_opt_unsigned(missing, "n")->has_value());
  EXPECT_FALSE(key_opt_text(missing, "name")->has_value());
}

TEST(Headers, NamesIgnoreCaseAndValuesMustBePrintable) {
  Headers h;
  h.add("X-Dorv-Path", "a%20b");
  h.add("x-dorv-bad", "caf\xC3\xA9");
  h.add("x-dorv-tab", "a\tb");
  // Names are matched without regard to case; a tab is kept, but the non-ASCII bytes above make
  // that value unreadable.
  EXPECT_EQ(header_text(h, "x-dorv-path"), "a%20b");
  EXPECT_EQ(header_text(h, "x-dorv-bad"), std::nullopt);
  EXPECT_EQ(header_text(h, "x-dorv-tab"), "a\tb");
  EXPECT_EQ(header_text(h, "x-dorv-none"), std::nullopt);
}

TEST(Headers, NumberRule) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {{"+17", 17},
               {"17", 17},
               {"0", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"17 ", std::nullopt},
               {"-17", std::nullopt},
               {"+", std::nullopt},
               {"", std::nullopt},
               {"++1", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {"1e3", std::nullopt}};
  // Decimal digits only, with at most one leading plus, no spaces, and the value must fit in 64
  // bits.
  for (const auto& c : cases) EXPECT_EQ(header_number(std::string(c.text)), c.want) << c.text;
  EXPECT_EQ(header_number(std::nullopt), std::nullopt);
}

TEST(Answers, JsonKeepsKeyOrderWithoutSpaces) {
  OJson o;
  o["name"] = "plan.ifc";
  o["dir"] = false;
  o["size"] = 20480;
  // Members come out in the order they were set, with no spaces.
  EXPECT_EQ(Answer::json(o).text, R"({"name":"plan.ifc","dir":false,"size":20480})");
}

}  // namespace
}  // namespace dorv
