#include <gtest/gtest.h>

#include <random>

#include "base/concat.h"
#include "ifcsplit/model.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

using test::spit;
using test::TempDir;

constexpr char kHead[] = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n";

Result<IfcModel> scan_text(const TempDir& dir, std::string_view text, unsigned threads = 1) {
  const auto p = dir / "m.ifc";
  spit(p, text);
  return read_model(dorv::fs::disk_files(), p, threads);
}

IfcModel scan_data(const TempDir& dir, std::string_view data) {
  auto m = scan_text(dir, std::string(kHead) + std::string(data));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text);
  return m ? std::move(*m) : IfcModel{};
}

std::vector<std::uint32_t> refs_of(const IfcModel& m, std::size_t e) {
  auto r = m.neighbours(e);
  return {r.begin(), r.end()};
}

std::string error_of(const Result<IfcModel>& r) { return r ? "ok" : r.error().text; }

TEST(Header, WhereItEndsAndWhatIsRefused) {
  TempDir dir;
  struct Case {
    std::string text, want;
  } cases[] = {
      {"ISO-10303-21;\nHEADER;\n  data; \r\n#1=A();", "ok"},
      {"ISO-10303-21;\nENDSEC;DATA;\n", "ok"},
      {"\n  \nISO-10303-21;\nDATA;\n", "ok"},
      {"ISO-10303-21;\nXDATA;\nDATA;\n", "ok"},  // any line ending in "DATA;" ends it
      {"ISO-10303-21;\nHEADER;\nsome Data;\n", kNoDataSection},
      {"\xEF\xBB\xBFISO-10303-21;\nDATA;\n", kNotIfc},
      {"iso-10303-21;\nDATA;\n", kNotIfc},
      {"", kNoDataSection},
      {"ISO-10303-21;\nHEADER;\nENDSEC;\n", kNoDataSection},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(scan_text(dir, c.text)), c.want) << c.text;

  auto m = scan_text(dir, "ISO-10303-21;\nHEADER;\n  data; \r\n#1=A();");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header, "ISO-10303-21;\nHEADER;\n  data; \r\n");
  EXPECT_EQ(m->size(), 1u);
  EXPECT_EQ(m->offset(0), m->header.size());
}

TEST(Header, AtMostOneMebibyte) {
  TempDir dir;
  const std::string start = "ISO-10303-21;\n";
  const std::string end = "DATA;\n";
  std::string exact = start + std::string(kMaxHeaderBytes - start.size() - end.size() - 1, 'x') + "\n" + end;
  ASSERT_EQ(exact.size(), kMaxHeaderBytes);
  EXPECT_EQ(error_of(scan_text(dir, exact + "#1=A();")), "ok");
  std::string over = exact;
  over.insert(start.size(), 1, 'x');
  EXPECT_EQ(error_of(scan_text(dir, over + "#1=A();")), kHeaderTooLong);
  // One long line without any line feed is refused without reading it all.
  EXPECT_EQ(error_of(scan_text(dir, start + std::string(3 << 20, 'y'))), kHeaderTooLong);
}

TEST(Scan, EntitiesTypesAndReferences) {
  TempDir dir;
  const IfcModel m = scan_data(dir, "#5 = IfcWall ( #1 , ( #2 , #3 ) , $ ) ;\n");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.ids.find(5), 1u);
  EXPECT_EQ(m.type_name(0), "IFCWALL");
  EXPECT_EQ(refs_of(m, 0), (std::vector<std::uint32_t>{1, 2 | kNestedBit, 3 | kNestedBit}));
  EXPECT_EQ(m.length(0), std::string_view("#5 = IfcWall ( #1 , ( #2 , #3 ) , $ ) ;").size());
}

TEST(Scan, EdgeCases) {
  TempDir dir;
  struct Case {
    const char* data;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> want;  // id, refs
  } cases[] = {
      // Strings: an apostrophe doubled stays inside; ";", "(" and "#" there
      // count for nothing.
      {"#1=A('it''s ; (#2)',#3);", {{1, {3}}}},
      {"#1=A(#0,#99999999999,#2);", {{1, {2}}}},
      {"#1=A(#2147483647,#2147483648);", {{1, {2147483647}}}},
      // Comments count only outside entities.
      {"/* #7=X(#8); */#1=A();", {{1, {}}}},
      {"#1=A(/* #7=X(#8); */);", {{1, {7, 8 | kNestedBit}}}},
      {"/#1=A();", {{1, {}}}},
      {"/**/#1=A(); /***/ #2=B(); /* ** */", {{1, {}}, {2, {}}}},
      // Ids: blanks are skipped, anything else ends the attempt.
      {"#12 3=A();", {{123, {}}}},
      {"##5=A();", {}},
      {"#=A();#x=B();#2=C();", {{2, {}}}},
      {"#99999999999=A();", {{0xFFFFFFFFu, {}}}},
      // The entity ends at a ";" outside parentheses only.
      {"#1=A(;);#2=B();", {{1, {}}, {2, {}}}},
      {"#1=A((#2);#3);", {{1, {2 | kNestedBit, 3}}}},
      // A file that ends inside an entity loses it.
      {"#1=A();#2=B(#1", {{1, {}}}},
      // "\S\" takes the next character into the string, an apostrophe too;
      // a doubled backslash is one backslash.
      {"#1=A('x\\S\\'y;#9',#2);#3=B(#1);", {{1, {2}}, {3, {1}}}},
      {"#1=A('a\\\\',#2);", {{1, {2}}}},
      {"#1=A('a\\\\S\\',#2);", {{1, {2}}}},
      {"#1=A('C:\\',#2);", {{1, {2}}}},
  };
  for (const auto& c : cases) {
    const IfcModel m = scan_data(dir, c.data);
    ASSERT_EQ(m.size(), c.want.size()) << c.data;
    for (std::size_t e = 0; e < m.size(); ++e) {
      EXPECT_EQ(m.ids.find(c.want[e].first), e + 1) << c.data;
      EXPECT_EQ(refs_of(m, e), c.want[e].second) << c.data;
    }
  }
}

TEST(Scan, TypeNames) {
  TempDir dir;
  const std::string long_a = "IFC" + std::string(70, 'a') + "X";
  const std::string long_b = "IFC" + std::string(70, 'a') + "Y";
  const IfcModel m = scan_data(dir,
                               "#1=ifcWall();#2=I F C;'#(); #3=" + long_a + "();#4=" + long_b + "();#5=IFCWALL();");
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m.type_name(0), "IFCWALL");
  EXPECT_EQ(m.type_name(1), "IFC;'#");
  EXPECT_EQ(m.type_name(2), "IFC" + std::string(61, 'A'));
  EXPECT_EQ(m.type(2), m.type(3));
  EXPECT_EQ(m.type(0), m.type(4));
  EXPECT_EQ(m.types.size(), 3u);
}

// A 16-bit type index holds 65,536 names; a file with more distinct type
// names than that is no IFC model.
TEST(Scan, AtMost65536TypeNames) {
  TempDir dir;
  std::string data;
  for (int i = 1; i <= 65536; ++i) data += concat("#", std::to_string(i), "=T", std::to_string(i), "();\n");
  const IfcModel m = scan_data(dir, data);
  EXPECT_EQ(m.types.size(), 65536u);
  EXPECT_EQ(m.type_name(65535), "T65536");
  EXPECT_EQ(error_of(scan_text(dir, std::string(kHead) + data + "#70000=T0();\n")), kNotIfc);
}

TEST(Scan, ALaterEntityWithTheSameIdTakesItsPlace) {
  TempDir dir;
  const IfcModel m = scan_data(dir, "#4=A();#4=B();#1=C(#4);");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.resolve_id(4), 1u);
  EXPECT_EQ(m.resolve_id(2), kUnresolved);
}

TEST(Scan, ArchicadShiftJisModel) {
  const std::string path = DORV_SHARED_DIR "/ifc-samples/osb_ac16_sjis.ifc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples";
  auto m = read_model(dorv::fs::disk_files(), path, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 1242u);
}

TEST(IdTable, DenseWhereDenseSparseElsewhere) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= 20000; ++i) ids.push_back(i);
  std::mt19937 rng(7);
  for (int i = 0; i < 55000; ++i) ids.push_back(268'000'000u + rng() % 600'000'000u);
  ids.push_back(0xFFFFFFFFu);
  ids.push_back(0);
  ids.push_back(5);  // a later #5 takes the entry over
  const std::span<const std::uint32_t> one(ids);
  const IdTable t = IdTable::build(std::span(&one, 1));
  std::vector<std::uint32_t> expect_index(ids.size());
  std::unordered_map<std::uint32_t, std::uint32_t> last;
  for (std::uint32_t i = 0; i < ids.size(); ++i) last[ids[i]] = i + 1;
  for (auto [id, v] : last) ASSERT_EQ(t.find(id), v) << id;
  EXPECT_EQ(t.find(5), ids.size());
  EXPECT_EQ(t.find(20001), 0u);
  EXPECT_EQ(t.find(268'000'000u - 1), 0u);
  // About 4 bytes per dense id and a few dozen per scattered one, not 4
  // bytes per possible id (which would be 16 GiB here).
  EXPECT_LT(t.memory_bytes(), 8u << 20);
}

void expect_same_scan(const std::filesystem::path& p) {
  auto one = read_model(dorv::fs::disk_files(), p, 1);
  auto many = read_model(dorv::fs::disk_files(), p, 8);
  ASSERT_TRUE(one && many);
  ASSERT_EQ(one->size(), many->size());
  EXPECT_EQ(one->types, many->types);
  std::size_t differ = 0;
  for (std::size_t e = 0; e < one->size(); ++e) {
    const auto a = one->neighbours(e), b = many->neighbours(e);
    differ += one->offset(e) != many->offset(e) || one->length(e) != many->length(e) || one->type(e) != many->type(e) ||
              !std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  EXPECT_EQ(differ, 0u);
  for (std::uint32_t i = 0; i < 2'000'000; i += 997) EXPECT_EQ(one->ids.find(i), many->ids.find(i));
}

// The shares scanned in parallel give exactly the sequential result, also
// where a share would start inside an entity: here now and then, and in a
// model that is one huge entity whose string is full of entity-like lines.
TEST(Scan, ParallelScanMatchesOneThread) {
  TempDir dir;
  std::string text = kHead;
  std::mt19937 rng(1);
  std::uint32_t id = 1;
  while (text.size() < (48u << 20)) {
    switch (rng() % 8) {
      case 0:
        text += concat("#", std::to_string(id), "=IFCLABEL('a;\n#", std::to_string(id + 1), "=X(#3);\r\n#7=Y(');\n");
        break;
      case 1:
        text += concat("#", std::to_string(id), "=IFCPOLYLOOP((#1,\r\n#2,\n#", std::to_string(id / 2 + 1), "));\r\n");
        break;
      case 2: text += "/* #1=C(#2);\n */\n"; break;
      default:
        text += concat("#", std::to_string(id), "=IFCCARTESIANPOINT((1.5,2.25,#", std::to_string(rng() % id + 1),
                       "));\n");
    }
    ++id;
  }
  spit(dir / "mixed.ifc", text);
  expect_same_scan(dir / "mixed.ifc");

  text = std::string(kHead) + "#1=IFCLABEL('";
  while (text.size() < (40u << 20)) text += "x;\n#2=IFCWALL(#1,(#3));\r\n";
  text += "',#4);\n#2=IFCWALL(#1);\n";
  spit(dir / "one.ifc", text);
  expect_same_scan(dir / "one.ifc");
  auto m = read_model(dorv::fs::disk_files(), dir / "one.ifc", 8);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(refs_of(*m, 0), std::vector<std::uint32_t>{4});
}

}  // namespace
}  // namespace dorv::ifcsplit
