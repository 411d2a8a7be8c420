// Every real model of the shared sample collection splits into well-formed,
// self-contained part files. The samples are not part of the project; the
// test is skipped where they are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ifcsplit/spatial.h"
#include "ifcsplit/split.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

namespace stdfs = std::filesystem;
using test::check_part_file;
using test::TempDir;

// The shared sample folder; each test using it is skipped when it is absent.
const stdfs::path kSamples = stdfs::path(DORV_SHARED_DIR) / "ifc-samples";

void check_sample(const stdfs::path& sample) {
  TempDir out;
  auto pieces = ifc_split_job(dorv::fs::disk_files(), out.path(), sample);
  ASSERT_TRUE(pieces) << pieces.error().text;

  // The raw model keeps file ids for check_part_file and the containment set; the analysed model
  // has resolved indices, types, roots and part_of.
  auto raw = read_model(dorv::fs::disk_files(), sample, 1);
  ASSERT_TRUE(raw);
  const IfcModel& model = *raw;
  auto analysed = analyse_model(dorv::fs::disk_files(), sample, 1);
  ASSERT_TRUE(analysed);
  const IfcModel& resolved = analysed->model;
  const TypeInfo& types = analysed->types;
  const auto& roots = analysed->roots;
  const auto& part_of = analysed->part_of;
  ASSERT_EQ(pieces->size(), roots.size());

  // Elements placed by a containment relation of the model.
  std::set<std::uint32_t> contained;
  // Nested references of a containment relation are its listed elements; the structure it names is
  // a plain reference and stays out.
  for (std::size_t e = 0; e < model.size(); ++e)
    if (model.type_name(e) == "IFCRELCONTAINEDINSPATIALSTRUCTURE")
      for (std::uint32_t w : model.neighbours(e))
        if (w & kNestedBit) contained.insert(w & kRefMask);

  std::map<std::uint32_t, std::size_t> placed;  // element id -> part
  for (std::size_t j = 0; j < pieces->size(); ++j) {
    const IfcPiece& piece = (*pieces)[j];
    SCOPED_TRACE(piece.file);
    ASSERT_EQ(piece.bytes, stdfs::file_size(out / piece.file));
    const test::PartFile part = check_part_file(out / piece.file, model);
    std::uint32_t elements = 0;
    for (std::uint32_t id : part.order) {
      if (contained.contains(id)) {
        // A contained element may be written into only one part file.
        EXPECT_TRUE(placed.emplace(id, j).second) << "#" << id << " in two part files";
      }
      const std::uint32_t e = resolved.resolve_id(id);
      // Unresolved, unassigned and spatial entities may appear in several files and are not
      // checked here.
      if (e == kUnresolved || part_of[e] == kNoPart || types.has(resolved, e, TypeInfo::spatial)) continue;
      // An entity that belongs to a part is written into that part's file only.
      EXPECT_EQ(part_of[e], j) << "#" << id;
      // Mirrors the elements count: entities of the part other than its root and openings.
      if (e != roots[j] && !types.has(resolved, e, TypeInfo::opening)) ++elements;
    }
    EXPECT_EQ(piece.elements, elements);
  }
  // After a successful job no temporary ".part" file is left.
  for (const auto& e : stdfs::directory_iterator(out.path())) EXPECT_NE(e.path().extension(), ".part") << e.path();

  // What the split reckons before writing (to hold it against the free
  // space) is what the files take, to the byte.
  {
    // Plan built with 4 threads; least_output_bytes is a lower bound on the total, while
    // part_sizes must hit each file's size exactly.
    const SplitPlan plan(resolved, types, analysed->relations, part_of, roots, 4);
    BatchMarks batch(plan);
    std::uint64_t total = 0;
    for (const auto& piece : *pieces) total += piece.bytes;
    EXPECT_LE(least_output_bytes(plan), total);
    auto file = ReadFile::open(dorv::fs::disk_files(), sample);
    ASSERT_TRUE(file);
    // With 33 roots and batches of 32, as in BatchesOf32, this runs first=0, count=32, then
    // first=32, count=1.
    for (std::size_t first = 0; first < roots.size(); first += kBatchParts) {
      const std::size_t count = std::min(kBatchParts, roots.size() - first);
      mark_batch(plan, first, count, batch);
      auto sizes = part_sizes(plan, batch, count, *file);
      ASSERT_TRUE(sizes);
      for (std::size_t j = 0; j < count; ++j)
        EXPECT_EQ((*sizes)[j], (*pieces)[first + j].bytes) << "part " << first + j + 1;
    }
  }

  // One thread writes exactly the same files as many.
  TempDir alone;
  // Same sample split with one thread; every file must match byte for byte.
  auto one = ifc_split_job(dorv::fs::disk_files(), alone.path(), sample, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), pieces->size());
  for (const auto& piece : *pieces)
    EXPECT_TRUE(test::slurp(alone / piece.file) == test::slurp(out / piece.file)) << piece.file << " differs";
}

TEST(RealSamples, EverySplitIsWellFormedAndSelfContained) {
  if (!stdfs::is_directory(kSamples)) GTEST_SKIP() << "no samples at " << kSamples;
  std::vector<stdfs::path> samples;
  for (const auto& e : stdfs::directory_iterator(kSamples))
    if (e.path().extension() == ".ifc") samples.push_back(e.path());
  // Sorted so the samples run in the same order on each run.
  std::sort(samples.begin(), samples.end());
  // The collection is expected to hold exactly 45 models.
  EXPECT_EQ(samples.size(), 45u);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.filename().string());
    check_sample(s);
  }
}

// References that already dangle in a model stay dangling in its parts and
// count for nothing: wifc_example.ifc has four of them.
TEST(RealSamples, DanglingReferencesOfTheModel) {
  const stdfs::path sample = kSamples / "wifc_example.ifc";
  if (!stdfs::exists(sample)) GTEST_SKIP() << "no samples";
  auto m = read_model(dorv::fs::disk_files(), sample, 1);
  ASSERT_TRUE(m);
  std::set<std::uint32_t> dangling;
  for (std::size_t e = 0; e < m->size(); ++e)
    for (std::uint32_t w : m->neighbours(e))
      if (m->ids.find(w & kRefMask) == 0) dangling.insert(w & kRefMask);
  EXPECT_EQ(dangling.size(), 4u);
}

}  // namespace
}  // namespace dorv::ifcsplit

namespace dorv::ifcsplit {
namespace {

// The selection of one part's entities as the rules state it, one part at a
// time and one entity after the other, to hold the batched and parallel
// selection against.
std::vector<bool> literal_selection(const IfcModel& m, const TypeInfo& types, const Relations& rel,
                                    const std::vector<std::uint16_t>& part_of, const std::vector<std::uint32_t>& roots,
                                    std::size_t p) {
  // Selection flags by entity index. Entities that already belong to some part, or are spatial,
  // block the walk.
  std::vector<bool> b(m.size(), false);
  auto blocked = [&](std::uint32_t t) { return part_of[t] != kNoPart || types.has(m, t, TypeInfo::spatial); };
  std::vector<std::uint32_t> stack;
  for (std::size_t e = 0; e < m.size(); ++e)
    if (part_of[e] == p) {
      b[e] = true;
      stack.push_back(static_cast<std::uint32_t>(e));
    }
  // The root's chain of parents is added; met ends the walk at a parent seen before, so a cycle
  // cannot loop.
  std::set<std::uint32_t> met{roots[p]};
  for (std::uint32_t x = rel.parent(roots[p]); x != kUnresolved && met.insert(x).second; x = rel.parent(x)) {
    b[x] = true;
    stack.push_back(x);
  }
  // Seeds are fixed here, before any relation is added.
  const std::vector<bool> seeds = b;
  // A relation is taken if it names a blocked entity of this selection and no blocked foreign one
  // by a plain reference; foreign ones in nested lists are allowed, since the rewrite drops them.
  for (std::uint32_t r : rel.relations) {
    bool hit = false, foreign = false;
    for (std::uint32_t w : m.neighbours(r)) {
      const std::uint32_t t = w & kRefMask;
      if (t == kUnresolved || !blocked(t)) continue;
      if (seeds[t] || b[t]) {
        hit = true;
      } else if (!(w & kNestedBit)) {
        foreign = true;
      }
    }
    if (hit && !foreign) {
      b[r] = true;
      stack.push_back(r);
    }
  }
  // Depth-first closure over references, stopping at blocked entities and at ones already marked.
  auto closure = [&] {
    while (!stack.empty()) {
      const std::uint32_t x = stack.back();
      stack.pop_back();
      for (std::uint32_t w : m.neighbours(x)) {
        const std::uint32_t t = w & kRefMask;
        if (t == kUnresolved || b[t] || blocked(t)) continue;
        b[t] = true;
        stack.push_back(t);
      }
    }
  };
  closure();
  // Styled items that name anything selected are added, then the closure runs again for what they
  // reference.
  for (std::uint32_t s : rel.styled_items)
    for (std::uint32_t w : m.neighbours(s))
      if ((w & kRefMask) != kUnresolved && b[w & kRefMask]) {
        b[s] = true;
        stack.push_back(s);
        break;
      }
  closure();
  return b;
}

void expect_literal_selection(const stdfs::path& sample) {
  auto analysed = analyse_model(dorv::fs::disk_files(), sample, 1);
  ASSERT_TRUE(analysed);
  const IfcModel& m = analysed->model;
  const TypeInfo& types = analysed->types;
  const Relations& rel = analysed->relations;
  const auto& roots = analysed->roots;
  const auto& part_of = analysed->part_of;
  const SplitPlan plan(m, types, rel, part_of, roots, 8);
  BatchMarks batch(plan);
  for (std::size_t first = 0; first < roots.size(); first += kBatchParts) {
    const std::size_t count = std::min(kBatchParts, roots.size() - first);
    mark_batch(plan, first, count, batch);
    for (std::size_t j = 0; j < count; ++j) {
      const auto want = literal_selection(m, types, rel, part_of, roots, first + j);
      std::size_t differ = 0;
      // Part first+j is bit j of each entity's batch mark.
      for (std::size_t e = 0; e < m.size(); ++e) differ += want[e] != (((batch.marks[e] >> j) & 1) != 0);
      EXPECT_EQ(differ, 0u) << "part " << first + j + 1;
    }
  }
}

TEST(Selection, BatchedAsTheRulesStateIt) {
  // house.ifc always runs; the sample collection only where it exists.
  expect_literal_selection(stdfs::path(DORV_TEST_DATA) / "house.ifc");
  if (!stdfs::is_directory(kSamples)) GTEST_SKIP() << "no samples at " << kSamples;
  for (const auto& e : stdfs::directory_iterator(kSamples))
    if (e.path().extension() == ".ifc") {
      SCOPED_TRACE(e.path().filename().string());
      expect_literal_selection(e.path());
    }
}

}  // namespace
}  // namespace dorv::ifcsplit
