/*
 * Checks the split of an IFC model into one file per part root. Most tests run split_ifc or
 * ifc_split_job on a house sample or on a model written by hand, then compare each output file
 * with the raw model through check_part_file. Two tests instead call the stages one after another:
 * read_model, resolve_references, TypeInfo, collect_relations, choose_part_roots and assign_parts.
 * rewrite_relation is checked alone on single entity strings. Output files are named "NN-Name.ifc"
 * in root order, and a file is written under a ".ifc.part" name until its batch is done.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/concat.h"
#include "ifcsplit/spatial.h"
#include "ifcsplit/split.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

using test::check_part_file;
using test::kHouse;
using test::slurp;
using test::spit;
using test::TempDir;
namespace stdfs = std::filesystem;

// A minimal header whose last line "DATA;" opens the data section; kTail closes it, and
// hand-written models put their entities between the two.
constexpr char kIfc4Head[] = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
constexpr char kTail[] = "ENDSEC;\nEND-ISO-10303-21;\n";

// Inclusive at both ends: range(30, 44) gives 15 ids; with from greater than to the set is empty.
std::set<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::set<std::uint32_t> s;
  for (std::uint32_t i = from; i <= to; ++i) s.insert(i);
  return s;
}
// Union of the given sets; ids named in more than one collapse into one.
std::set<std::uint32_t> join(std::initializer_list<std::set<std::uint32_t>> parts) {
  std::set<std::uint32_t> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Read with one thread and without resolve_references, so neighbours still hold file ids, which is
// what check_part_file is given. A failed read fails the test and returns an empty model.
IfcModel raw_model(const stdfs::path& p) {
  auto m = read_model(dorv::fs::disk_files(), p, 1);
  EXPECT_TRUE(m);
  return m ? std::move(*m) : IfcModel{};
}

// Parts come back in root order, numbered from 01, with blanks in the name turned into hyphens:
// "Level 1" becomes "01-Level-1.ifc".
TEST(Split, HouseEntityByEntity) {
  TempDir out;
  auto pieces = split_ifc(dorv::fs::disk_files(), kHouse, out.path());
  ASSERT_TRUE(pieces) << pieces.error().text;
  ASSERT_EQ(pieces->size(), 3u);
  const auto& p = *pieces;
  EXPECT_EQ(p[0].file, "01-Level-1.ifc");
  EXPECT_EQ(p[0].name, "Level 1");
  EXPECT_EQ(p[1].file, "02-Level-2.ifc");
  EXPECT_EQ(p[2].file, "03-Room.ifc");
  EXPECT_EQ(p[2].name, "Room");
  // Walls and the table count; storeys, the room and openings do not.
  EXPECT_EQ(p[0].elements, 1u);
  EXPECT_EQ(p[1].elements, 2u);
  EXPECT_EQ(p[2].elements, 0u);

  const IfcModel model = raw_model(kHouse);
  std::vector<test::PartFile> files;
  for (const auto& piece : p) {
    // The reported byte count must match the file on disk exactly.
    EXPECT_EQ(piece.bytes, stdfs::file_size(out / piece.file));
    files.push_back(check_part_file(out / piece.file, model));
  }
  // Ids 1 to 15 and 20 to 22 stand in all three files as shared context; the remaining ids differ
  // by part.
  EXPECT_EQ(files[0].ids(), join({range(1, 17), {20, 21, 22}, range(30, 44), {60}, range(70, 75), {80, 81, 90, 92}}));
  EXPECT_EQ(
      files[1].ids(),
      join(
          {range(1, 15), {18, 19, 20, 21, 22, 30}, range(40, 43), range(50, 59), range(61, 67), {70, 71, 72, 80, 81}}));
  // The room's root went with level 2: its file holds the room's context.
  EXPECT_EQ(files[2].ids(), join({range(1, 15), {18, 19, 20, 21, 22, 61, 63}}));

  // Relations keep only what belongs to the part.
  EXPECT_EQ(files[0].entities[22], "#22=IFCRELAGGREGATES('0008',#5,$,$,#15,(#17));");
  EXPECT_EQ(files[1].entities[22], "#22=IFCRELAGGREGATES('0008',#5,$,$,#15,(#19));");
  EXPECT_EQ(files[0].entities[72], "#72=IFCRELDEFINESBYPROPERTIES('0041',#5,$,$,(#36),#71);");
  EXPECT_EQ(files[1].entities[72], "#72=IFCRELDEFINESBYPROPERTIES('0041',#5,$,$,(#55),#71);");
  // Only the reference and one comma leave; the blank beside it stays, hence "(#36 )" here and "(
  // #55)" in the other file.
  EXPECT_EQ(files[0].entities[81], "#81=IFCRELASSOCIATESMATERIAL('0050',#5,$,$,(#36 ),#80);");
  EXPECT_EQ(files[1].entities[81], "#81=IFCRELASSOCIATESMATERIAL('0050',#5,$,$,( #55),#80);");
  // Every child of #63 belongs to another part, so its list ends up empty while the relation
  // itself is still written.
  EXPECT_EQ(files[2].entities[63], "#63=IFCRELAGGREGATES('0070',#5,$,$,#19,());");
  // Other entities are copied as they stand, each on a line of its own,
  // without the comments between them.
  const std::string f0 = slurp(out / p[0].file);
  // Searched with the line feeds on both sides, so the wall must stand whole on one line followed
  // by the next entity.
  EXPECT_NE(f0.find("\n#36=IFCWALL('0010',#5,'Wall 1',$,$,#35,#34,$);\n#37="), std::string::npos);
  EXPECT_EQ(f0.find("/*"), std::string::npos);
}

// Plain files, stale ".ifc.part" files among them, are removed, but the subfolder and the symlink
// stay; the link stays even though its target file is gone.
TEST(Split, JobEmptiesTheFolderFirst) {
  TempDir out;
  spit(out / "old.txt", "x");
  spit(out / "09-gone.ifc.part", "x");
  stdfs::create_directory(out / "keep");
  spit(out / "keep" / "inner.txt", "x");
  spit(out / "target.txt", "x");
  stdfs::create_symlink(out / "target.txt", out / "link");
  auto pieces = ifc_split_job(dorv::fs::disk_files(), out.path(), kHouse);
  ASSERT_TRUE(pieces) << pieces.error().text;
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(out.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"01-Level-1.ifc", "02-Level-2.ifc", "03-Room.ifc", "keep", "link"}));
  EXPECT_TRUE(stdfs::exists(out / "keep" / "inner.txt"));

  // Each piece becomes an object with the keys file, name, elements and bytes, in that order.
  EXPECT_TRUE(
      pieces_json(*pieces).dump().starts_with(R"([{"file":"01-Level-1.ifc","name":"Level 1","elements":1,"bytes":)" +
                                              std::to_string((*pieces)[0].bytes) + "},{"))
      << pieces_json(*pieces).dump();
}

TEST(Split, RefusalsAndEmptyModels) {
  TempDir dir;
  stdfs::create_directory(dir / "out");
  spit(dir / "text.ifc", "hello\n");
  spit(dir / "out" / "stale.ifc", "x");
  // The stale file in "out" is gone although the model is refused, so the folder is emptied before
  // the model is accepted.
  EXPECT_EQ(ifc_split_job(dorv::fs::disk_files(), dir / "out", dir / "text.ifc").error().text, kNoDataSection);
  EXPECT_TRUE(stdfs::is_empty(dir / "out"));
  spit(dir / "notiso.ifc", "ISO-10303-22;\nDATA;\n");
  EXPECT_EQ(ifc_split_job(dorv::fs::disk_files(), dir / "out", dir / "notiso.ifc").error().text, kNotIfc);
  // The job does not create a missing output folder and passes the OS error text through;
  // split_ifc below does create a nested one.
  EXPECT_EQ(ifc_split_job(dorv::fs::disk_files(), dir / "missing", kHouse).error().text,
            "No such file or directory (os error 2)");
  EXPECT_EQ(ifc_split_job(dorv::fs::disk_files(), dir / "out", dir / "nothere.ifc").error().text,
            "No such file or directory (os error 2)");

  // No storey and no container: no parts, and the folder is still made.
  spit(dir / "plain.ifc", std::string(kIfc4Head) + "#1=IFCWALL('w',$,'W',$,$,$,$,$);\n" + kTail);
  auto none = split_ifc(dorv::fs::disk_files(), dir / "plain.ifc", dir / "new" / "sub");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(stdfs::is_directory(dir / "new" / "sub"));
  spit(dir / "empty.ifc", std::string(kIfc4Head) + kTail);
  // A model with only the header and tail yields no parts and no error.
  EXPECT_TRUE(split_ifc(dorv::fs::disk_files(), dir / "empty.ifc", dir / "out")->empty());
}

// 33 parts make two batches; the first batch's files bear their final names
// before the 33rd file is made. A folder in the way of the 33rd file stops
// the split there.
TEST(Split, BatchesOf32) {
  // One building aggregates 33 storeys through #2, so each storey becomes a root and the model
  // needs two batches.
  TempDir dir;
  std::string m = kIfc4Head;
  m += "#1=IFCBUILDING('b',$,'B',$,$,$,$,$,$,$,$,$);\n";
  for (int i = 1; i <= 33; ++i)
    m += concat("#", std::to_string(100 + i), "=IFCBUILDINGSTOREY('s',$,'S", std::to_string(i), "',$);\n");
  m += "#2=IFCRELAGGREGATES('a',$,$,$,#1,(";
  for (int i = 1; i <= 33; ++i) m += (i > 1 ? ",#" : "#") + std::to_string(100 + i);
  m += "));\n";
  m += kTail;
  spit(dir / "tall.ifc", m);
  // A folder under the 33rd file's temporary name makes creating that file fail with the OS error
  // for a directory.
  stdfs::create_directories(dir / "out" / "33-S33.ifc.part");
  auto failed = ifc_split_job(dorv::fs::disk_files(), dir / "out", dir / "tall.ifc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Is a directory (os error 21)");
  // The 32 files of the first batch already have their final names when the failure happens.
  for (int i = 1; i <= 32; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d-S%d.ifc", i, i);
    EXPECT_TRUE(stdfs::is_regular_file(dir / "out" / name)) << name;
  }
  stdfs::remove(dir / "out" / "33-S33.ifc.part");
  // Once the blocker is removed, the same job succeeds and writes all 33 files.
  auto pieces = ifc_split_job(dorv::fs::disk_files(), dir / "out", dir / "tall.ifc");
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 33u);
  const IfcModel model = raw_model(dir / "tall.ifc");
  // Each storey's file names only its own storey in the aggregation.
  for (int i : {1, 32, 33}) {
    auto part = check_part_file(dir / "out" / (*pieces)[i - 1].file, model);
    EXPECT_EQ(part.entities[2], "#2=IFCRELAGGREGATES('a',$,$,$,#1,(#" + std::to_string(100 + i) + "));");
    // Sibling storeys stay out: each file holds only the building, the cut aggregation and its own
    // storey.
    EXPECT_EQ(part.ids(), (std::set<std::uint32_t>{1, 2, static_cast<std::uint32_t>(100 + i)}));
  }
}

// Worked cases: dropping the last item takes the comma before it ("#1,#2" becomes "#1"), dropping
// the first takes the comma after it, and blanks and line breaks beside the removed text are kept.
TEST(Rewrite, ForeignReferencesLeaveWithOneComma) {
  struct Case {
    std::string in;
    std::set<std::uint32_t> foreign;
    std::string out;
  } cases[] = {
      {"#9=R((#1,#2,#3));", {2}, "#9=R((#1,#3));"},
      {"#9=R((#1,#2,#3));", {3}, "#9=R((#1,#2));"},
      {"#9=R((#1,#2,#3));", {1, 2, 3}, "#9=R(());"},
      {"#9=R((#5,#6));", {6}, "#9=R((#5));"},
      {"#9=R((#5, #6));", {6}, "#9=R((#5 ));"},
      {"#9=R((#5, #6));", {5}, "#9=R(( #6));"},
      {"#9=R((#5 , #6 , #7));", {6}, "#9=R((#5 ,  #7));"},
      {"#9=R((#130,\r\n#131));", {131}, "#9=R((#130\r\n));"},
      {"#9=R((#130,\r\n#131,\r\n#132));", {131}, "#9=R((#130,\r\n\r\n#132));"},
      {"#9=R((#130,\r\n#131));", {130, 131}, "#9=R((\r\n));"},
      // The own id, strings, "#" without digits and unknown ids stay.
      {"#9=R('#1,#2',#,(#1,#2));", {1, 9}, "#9=R('#1,#2',#,(#2));"},
      {"#9=R('x\\S\\'#1',(#1,#2));", {1}, "#9=R('x\\S\\'#1',(#2));"},
      {"#9=R(#1);", {1}, "#9=R();"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The predicate decides for each id it is asked about; the cases show that ids inside strings
    // and the entity's own id stay.
    rewrite_relation(
        c.in, [&](std::uint32_t id) { return c.foreign.contains(id); }, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Cycles in aggregation and containment must end the walks: one root comes out, and the site and
// building reached through the storey's parents go into its file.
TEST(Split, CyclesEnd) {
  TempDir dir;
  // The storey is its own child and container; the building and the site
  // are each other's parent.
  spit(dir / "loop.ifc", std::string(kIfc4Head) +
                             "#1=IFCSITE('s',$,'Site',$);\n"
                             "#2=IFCBUILDING('b',$,'B',$);\n"
                             "#3=IFCBUILDINGSTOREY('l',$,'L',$);\n"
                             "#4=IFCWALL('w',$,'W',$);\n"
                             "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#2));\n"
                             "#11=IFCRELAGGREGATES('a',$,$,$,#2,(#1,#3));\n"
                             "#12=IFCRELAGGREGATES('a',$,$,$,#3,(#3));\n"
                             "#13=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#4,#3),#3);\n" +
                             kTail);
  auto pieces = split_ifc(dorv::fs::disk_files(), dir / "loop.ifc", dir / "out");
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 1u);
  // Only the wall counts as an element; the storey, although it is named in its own containment
  // list, does not.
  EXPECT_EQ((*pieces)[0].elements, 1u);
  auto part = check_part_file(dir / "out" / "01-L.ifc", raw_model(dir / "loop.ifc"));
  EXPECT_EQ(part.ids(), (std::set<std::uint32_t>{1, 2, 3, 4, 10, 11, 12, 13}));
}

// The parts of a model: storeys first, then other containers in the order
// of their first containment.
TEST(Parts, RootsAndAssignment) {
  TempDir dir;
  spit(dir / "m.ifc", std::string(kIfc4Head) +
                          "#1=IFCBUILDING('b',$,'B',$);\n"
                          "#2=IFCBUILDINGSTOREY('s',$,'Empty',$);\n"
                          "#3=IFCBUILDINGSTOREY('s',$,'Full',$);\n"
                          "#4=IFCWALL('w',$,'W1',$);\n"
                          "#5=IFCWALL('w',$,'W2',$);\n"
                          "#6=IFCWALL('w',$,'W3',$);\n"
                          "#7=IFCPROXY('p',$,'Not spatial',$);\n"
                          "#8=IFCOPENINGELEMENT('o',$,'O',$);\n"
                          "#9=IFCOPENINGELEMENT('o',$,'O',$);\n"
                          "#10=IFCSPACE('r',$,'R',$);\n"
                          "#11=IFCWALL('w',$,'W4',$);\n"
                          "#20=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#5),#1);\n"
                          "#21=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#4),#3);\n"
                          "#22=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#6),#7);\n"
                          "#23=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#6),#99);\n"
                          "#24=IFCRELVOIDSELEMENT('v',#1,$,$,#4,#8);\n"
                          "#25=IFCRELVOIDSELEMENT('v',$,$,$,#4,#9);\n"
                          "#26=IFCRELAGGREGATES('a',$,$,$,#3,(#10));\n"
                          "#27=IFCRELAGGREGATES('a',$,$,$,#1,(#10));\n"
                          "#28=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#11),#10);\n" +
                          kTail);
  auto read = read_model(dorv::fs::disk_files(), dir / "m.ifc", 1);
  ASSERT_TRUE(read);
  IfcModel& m = *read;
  // Roots, parents and part_of are entity indices after this step, so index() maps a file id
  // through resolve_id.
  resolve_references(m, 1);
  const TypeInfo types(m);
  const Relations rel = collect_relations(m, types);
  const auto roots = choose_part_roots(m, types, rel);
  auto index = [&](std::uint32_t id) { return m.resolve_id(id); };
  // Both storeys come first, the empty one too; next the building (first contained in #20), then
  // the space (#28). The proxy is not spatial and #99 does not exist, so neither becomes a root.
  EXPECT_EQ(roots, (std::vector<std::uint32_t>{index(2), index(3), index(1), index(10)}));
  // The child named twice keeps its first parent, and stands in both lists.
  EXPECT_EQ(rel.parent(index(10)), index(3));
  // #10 is named twice as a child, once by #26 and once by #27, yet under the building it stands
  // only once.
  EXPECT_EQ(rel.children.find(index(1)).size(), 1u);
  const auto part_of = assign_parts(m, types, rel, roots);
  auto part = [&](std::uint32_t id) { return part_of[index(id)]; };
  EXPECT_EQ(part(2), 0);
  EXPECT_EQ(part(3), 1);
  EXPECT_EQ(part(4), 1);
  EXPECT_EQ(part(8), 1);        // through its voiding relation
  EXPECT_EQ(part(9), kNoPart);  // that relation has no owner history
  EXPECT_EQ(part(10), 1);       // the space goes with the storey that reaches it first
  EXPECT_EQ(part(11), 1);
  // The building is the third root, so it is part 2 and takes the wall #5 it contains directly.
  EXPECT_EQ(part(1), 2);
  EXPECT_EQ(part(5), 2);
  EXPECT_EQ(part(6), kNoPart);  // only in containers that are not spatial or not there
  EXPECT_EQ(part(7), kNoPart);
}

// 65535 storeys but only 65534 roots: the roots are taken in file order, so the last is entity
// index 65533 and the final storey gets none.
TEST(Parts, AtMost65534) {
  TempDir dir;
  std::string m = kIfc4Head;
  for (int i = 1; i <= 65535; ++i) m += concat("#", std::to_string(i), "=IFCBUILDINGSTOREY();\n");
  spit(dir / "m.ifc", m);
  auto read = read_model(dorv::fs::disk_files(), dir / "m.ifc", 1);
  ASSERT_TRUE(read);
  resolve_references(*read, 1);
  const TypeInfo types(*read);
  const auto roots = choose_part_roots(*read, types, collect_relations(*read, types));
  ASSERT_EQ(roots.size(), 65534u);
  EXPECT_EQ(roots.back(), 65533u);
}

}  // namespace
}  // namespace dorv::ifcsplit
