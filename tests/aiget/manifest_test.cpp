/*
 * Checks read_pack, which parses the AI pack manifest from JSON into a pack version, a mirror
 * address, an engine record and a list of file records. It accepts an object form with named
 * fields or an array form with the values in order. manifest_total adds up the records' sizes.
 * pack_items turns the pack into download items, each with a target name, a digest and a list of
 * addresses: the record's own address first, then one on the mirror. The reading rules are a table
 * of texts, each with its expected outcome and, where given, a piece of the error message.
 */
#include <gtest/gtest.h>

#include "aiget/pack_items.h"
#include "aiget/pack_manifest.h"
#include "embedded_config.h"
#include "fixture.h"

namespace dorv::aiget {
namespace {

// A digest of the right length made of one letter; kEngine's digest mixes capitals and digits so
// the mirror name can show that case is kept.
const std::string kDigest(64, 'a');
const std::string kEngine = R"({"url":"https://e/x.zip","sha256":"ABCDEF0123456789)" + std::string(48, 'f') +
                            R"(","size":5})";
// A model record of size 7; with kEngine's 5, an object-form pack totals 12.
const std::string kModel = R"({"as":"model.gguf","url":"https://m/model","sha256":")" + kDigest + R"(","size":7})";

std::string pack_text(const std::string& fields) { return "{" + fields + "}"; }
// Holds every required field exactly once, so a case can put one field before or after it to test
// unknown or duplicate names.
std::string normal_fields() {
  return R"("pack":"1","mirror":"https://mirror/ai","engine":)" + kEngine + R"(,"files":[)" + kModel + "]";
}

// Reads both the manifest built into the program and the one in the source tree. The latter must
// give no name for the engine, list the model before the projector, and carry a 64-character
// digest on all three records. Its three sizes must add up to what manifest_total returns.
TEST(Manifest, BuiltInManifestReads) {
  // A test build may embed a manifest of its own; that one must read too.
  EXPECT_TRUE(read_pack(config::AI_PACK_MANIFEST));
  auto pack = read_pack(test::slurp(DORV_TEST_DATA "/../../../config/ai-pack.json"));
  ASSERT_TRUE(pack) << pack.error().text;
  EXPECT_EQ(pack->pack, "1");
  EXPECT_EQ(pack->engine.as, "");
  ASSERT_EQ(pack->files.size(), 2u);
  EXPECT_EQ(pack->files[0].as, "model.gguf");
  EXPECT_EQ(pack->files[1].as, "mmproj.gguf");
  EXPECT_EQ(manifest_total(*pack), 39353699ull + 2526080992ull + 851251744ull);
  for (const auto* f : {&pack->engine, &pack->files[0], &pack->files[1]}) EXPECT_EQ(f->sha256.size(), 64u);
}

TEST(Manifest, ReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string error = {};  // part of the reader's message
  };
  const std::string arr_engine = R"(["","https://e/x.zip",")" + kDigest + R"("])";
  // In the object form, trailing whitespace is allowed but any other trailing text is refused, and
  // unknown fields of any shape are skipped. Names are matched with their letter case, each
  // required field must appear once, and a size must be a non-negative integer that fits 64 bits.
  // In the array form, a pack needs exactly four values and a file record three or four. The
  // engine's as may be empty, but a file's as must be a non-empty plain name with no .. and no
  // slash of either kind.
  const Case cases[] = {
      {pack_text(normal_fields()), true},
      {pack_text(normal_fields()) + " \r\n\t", true},
      {pack_text(normal_fields()) + " x", false},
      {pack_text(R"("note":{"deep":[1,2]},"mirrorNote":"n",)" + normal_fields()), true},
      {pack_text(R"("Pack":"1",)" + normal_fields()), true},  // another name: skipped
      {pack_text(R"("mirror":"https://mirror/ai","engine":)" + kEngine + R"(,"files":[])"), false,
       "missing field `pack`"},
      {pack_text(R"("pack":"1","engine":)" + kEngine + R"(,"files":[])"), false, "missing field `mirror`"},
      {pack_text(normal_fields() + R"(,"engine":)" + kEngine), false, "duplicate field `engine`"},
      {pack_text(R"("pack":1,"mirror":"m","engine":)" + kEngine + R"(,"files":[])"), false, "invalid type"},
      {pack_text(R"("pack":"1","mirror":"m","engine":)" + kEngine + R"(,"files":{})"), false, "invalid type"},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":-1},"files":[])"), false},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":1.5},"files":[])"), false},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":"1"},"files":[])"), false},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":18446744073709551616},"files":[])"),
       false},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","size":1},"files":[])"), false,
       "missing field `sha256`"},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","sha256":"s"},"files":[])"), false,
       "duplicate field `sha256`"},
      // Array forms.
      {R"(["1","m",)" + arr_engine + R"(,[]])", true},
      {R"(["1","m",)" + arr_engine + "]", false, "invalid length 3, expected struct Pack with 4 elements"},
      {R"(["1","m",["a","u"],[]])", false, "invalid length 2, expected struct PackFile with 4 elements"},
      {R"(["1","m",["a","u","s",1,2],[]])", false, "invalid length 5"},
      {R"(["1","m",["a","u","s",9],[["model.gguf","u","s"]]])", true},
      {"42", false, "expected struct Pack"},
      {pack_text(R"("pack":"1","mirror":"m","engine":"x","files":[])"), false, "expected struct PackFile"},
      {"", false},
      {R"({"pack":"1",})", false},
      // Values of every wrong kind, and nesting far deeper than any record:
      // each is an error value, none an exception.
      {pack_text(R"("pack":"1","mirror":"m","engine":null,"files":[null])"), false, "invalid type: null"},
      {pack_text(
           R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s"},"files":[{"as":null,"url":"u","sha256":"s"}])"),
       false, "invalid type: null, expected a string"},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":true},"files":[])"), false,
       "invalid type: boolean `true`, expected u64"},
      {pack_text(R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":1e400},"files":[])"), false},
      {pack_text(R"("pack":"\ud800","mirror":"m","engine":{"url":"u","sha256":"s"},"files":[])"), false},
      {std::string(100000, '[') + std::string(100000, ']'), false, "invalid length 1"},
      // A file's name is one plain name in the AI folder, never a way out of it.
      {pack_text(
           R"("pack":"1","mirror":"m","engine":{"url":"u","sha256":"s"},"files":[{"as":"../../escaped.gguf","url":"u","sha256":"s"}])"),
       false, "invalid file name"},
      {R"(["1","m",["","u","s"],[["..","u","s"]]])", false, "invalid file name"},
      {R"(["1","m",["","u","s"],[["a\\b.gguf","u","s"]]])", false, "invalid file name"},
      {R"(["1","m",["","u","s"],[["","u","s"]]])", false, "invalid file name"},
  };
  // The message is checked only where a case names a piece of it; otherwise only success or
  // failure counts.
  for (const auto& c : cases) {
    auto r = read_pack(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r && !c.error.empty()) {
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text << " / " << c.text;
    }
  }
}

TEST(Manifest, ValuesAsTheRecordsGiveThem) {
  // The array-form engine record gives as "a" and size 9, and the file record's three values leave
  // its size 0, so the total is 9 + 0 = 9.
  auto pack = read_pack(R"(["1","m",["a","u","s",9],[["model.gguf","u","s"]]])");
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->engine.as, "a");
  EXPECT_EQ(pack->engine.size, 9u);
  EXPECT_EQ(pack->files[0].size, 0u);  // three values: no size
  EXPECT_EQ(manifest_total(*pack), 9u);

  // In the object form, the engine's 5 plus the model's 7 gives 12.
  auto obj = read_pack(pack_text(normal_fields()));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->engine.size, 5u);
  EXPECT_EQ(manifest_total(*obj), 12u);
}

TEST(Manifest, DownloadItemsAndMirrorAddresses) {
  // The mirror address ends in a slash on purpose. Addresses are built by adding a slash and a
  // name, so the slash doubles.
  auto pack = read_pack(R"({"pack":"1","mirror":"https://mirror/ai/","engine":)" + kEngine + R"(,"files":[)" + kModel +
                        "]}");
  ASSERT_TRUE(pack);
  auto items = pack_items(*pack);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].target_name, "engine.zip");
  // The digest's letters keep their case; a trailing "/" doubles.
  EXPECT_EQ(items[0].urls, (std::vector<std::string>{"https://e/x.zip", "https://mirror/ai//engine-ABCDEF012345.zip"}));
  EXPECT_EQ(items[1].target_name, "model.gguf");
  // A file's mirror name is the pack version followed by its as, here 1/model.gguf.
  EXPECT_EQ(items[1].urls, (std::vector<std::string>{"https://m/model", "https://mirror/ai//1/model.gguf"}));
  EXPECT_EQ(items[1].sha256, kDigest);
}

}  // namespace
}  // namespace dorv::aiget
