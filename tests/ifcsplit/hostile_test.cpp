// Models made to hurt: ids and type names chosen to crowd hash tables,
// links left under a part file's temporary name, output far larger than
// the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "hostile_models.h"
#include "ifcsplit/keyed_hash.h"
#include "ifcsplit/split.h"
#include "ifcsplit/type_names.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

using test::HostileModel;
using test::slurp;
using test::spit;
using test::TempDir;
namespace stdfs = std::filesystem;

struct ProbeCounts {
  double mean = 0;
  std::size_t max = 0;
};
template <class Probe>
ProbeCounts probe_counts(std::size_t n, const Probe& probe) {
  ProbeCounts c;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = probe(i);
    c.mean += static_cast<double>(p) / static_cast<double>(n);
    c.max = std::max(c.max, p);
  }
  return c;
}

// A table half full at most averages under 2 probes for a key found and
// under 3 for one missing; a run of more than 64 would be a crowd.
void expect_no_crowd(const ProbeCounts& found, const ProbeCounts& missing) {
  EXPECT_LT(found.mean, 2.0);
  EXPECT_LT(missing.mean, 3.0);
  EXPECT_LE(found.max, 64u);
  EXPECT_LE(missing.max, 64u);
}

TEST(Hostile, FloodedIdsStayOneProbe) {
  TempDir dir;
  HostileModel spec{.storeys = 4, .walls = 2500, .ids = HostileModel::Ids::flooded};
  spit(dir / "flood.ifc", test::hostile_model_text(spec));
  spec.ids = HostileModel::Ids::dense;
  spit(dir / "plain.ifc", test::hostile_model_text(spec));

  auto model = read_model(dorv::fs::disk_files(), dir / "flood.ifc", 1);
  ASSERT_TRUE(model) << model.error().text;
  const std::vector<std::uint32_t> ids = test::flooded_ids(model->size());
  ASSERT_EQ(ids.size(), test::hostile_entity_count(spec));
  for (std::size_t i = 0; i < ids.size(); i += 997) EXPECT_EQ(model->ids.find(ids[i]), i + 1);
  // Also the ids in between, which no entity has: each lookup of a missing
  // id has to reach an empty slot.
  expect_no_crowd(probe_counts(ids.size(), [&](std::size_t i) { return model->ids.probes(ids[i]); }),
                  probe_counts(ids.size(), [&](std::size_t i) { return model->ids.probes(ids[i] + 1); }));

  // The entity numbers that the relation maps are keyed by crowd the same
  // way when a model places its relations' targets at such numbers.
  FlatMap32 by_entity;
  for (std::size_t i = 0; i < ids.size(); ++i) by_entity.set(ids[i], static_cast<std::uint32_t>(i + 1));
  expect_no_crowd(probe_counts(ids.size(), [&](std::size_t i) { return by_entity.probes(ids[i]); }),
                  probe_counts(ids.size(), [&](std::size_t i) { return by_entity.probes(ids[i] + 1); }));

  // And the split is the one of the same model with ordinary ids.
  TempDir a, b;
  auto flooded = split_ifc(dorv::fs::disk_files(), dir / "flood.ifc", a.path());
  auto plain = split_ifc(dorv::fs::disk_files(), dir / "plain.ifc", b.path());
  ASSERT_TRUE(flooded && plain);
  ASSERT_EQ(flooded->size(), 4u);
  for (std::size_t p = 0; p < 4; ++p) {
    EXPECT_EQ((*flooded)[p].file, (*plain)[p].file);
    EXPECT_EQ((*flooded)[p].elements, 2500u);
    EXPECT_EQ((*plain)[p].elements, 2500u);
  }
}

TEST(Hostile, NamesAlikeAtBothEndsStayOneProbe) {
  // 60,000 names of one length with the same first and last eight bytes.
  constexpr std::size_t kNames = 60'000;
  TypeNameTable table(kMaxTypes);
  for (std::size_t k = 0; k < kNames; ++k)
    ASSERT_EQ(table.intern(test::wall_type(HostileModel::Names::colliding, k)), k);
  EXPECT_EQ(table.intern(test::wall_type(HostileModel::Names::colliding, 7)), 7u);
  expect_no_crowd(
      probe_counts(kNames,
                   [&](std::size_t k) { return table.probes(test::wall_type(HostileModel::Names::colliding, k)); }),
      probe_counts(kNames, [&](std::size_t k) {
        return table.probes(test::wall_type(HostileModel::Names::colliding, k + kNames));
      }));

  // Through the scan, on several threads: every wall keeps a type of its own.
  TempDir dir;
  const HostileModel spec{.storeys = 2, .walls = 20'000, .names = HostileModel::Names::colliding};
  spit(dir / "names.ifc", test::hostile_model_text(spec));
  auto model = read_model(dorv::fs::disk_files(), dir / "names.ifc", 4);
  ASSERT_TRUE(model) << model.error().text;
  EXPECT_EQ(model->types.size(), 40'000u + 9u);  // the walls' and 9 others
  for (std::size_t k = 0; k < 40'000; k += 999)
    EXPECT_NE(std::find(model->types.begin(), model->types.end(), test::wall_type(HostileModel::Names::colliding, k)),
              model->types.end());
}

// A table takes no more names than its limit (65,536 for a model, beyond
// which the model is refused); names it has are still found.
TEST(Hostile, TooManyTypeNames) {
  TypeNameTable table(3);
  EXPECT_EQ(table.intern("A"), 0u);
  EXPECT_EQ(table.intern("B"), 1u);
  EXPECT_EQ(table.intern("C"), 2u);
  EXPECT_EQ(table.intern("D"), TypeNameTable::kFull);
  EXPECT_EQ(table.intern("B"), 1u);
}

TEST(Hostile, KeyedHashIsSipHash) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  unsigned char msg[15];
  std::iota(msg, msg + 15, 0);
  EXPECT_EQ((siphash<2, 4>(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, msg, 15)), 0xa129ca6149be45e5ull);
  EXPECT_EQ((siphash<2, 4>(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, msg, 0)), 0x726fdb47dd0e0e31ull);
  // The whole name counts, its middle too.
  const HashKey& key = hash_key();
  EXPECT_NE(hash_bytes(key, "IFCXAAAA00000001ZZZZZZZZ"), hash_bytes(key, "IFCXAAAA00000002ZZZZZZZZ"));
}

// A link left under a part file's temporary name, symbolic or hard, is
// replaced by a new file: what it points to stays as it was.
TEST(Hostile, LinksUnderPartNamesAreNotWrittenThrough) {
  TempDir dir;
  const HostileModel spec{.storeys = 2, .walls = 3};
  spit(dir / "m.ifc", test::hostile_model_text(spec));
  stdfs::create_directory(dir / "out");
  spit(dir / "victim-1.txt", "keep me");
  spit(dir / "victim-2.txt", "keep me too");
  stdfs::create_symlink(dir / "victim-1.txt", dir / "out" / "01-Level-1.ifc.part");
  stdfs::create_hard_link(dir / "victim-2.txt", dir / "out" / "02-Level-2.ifc.part");
  stdfs::create_symlink(dir / "nowhere.txt", dir / "out" / "03-x.ifc.part");  // dangling: not in the way

  auto pieces = split_ifc(dorv::fs::disk_files(), dir / "m.ifc", dir / "out");
  ASSERT_TRUE(pieces) << pieces.error().text;
  ASSERT_EQ(pieces->size(), 2u);
  EXPECT_EQ(slurp(dir / "victim-1.txt"), "keep me");
  EXPECT_EQ(slurp(dir / "victim-2.txt"), "keep me too");
  EXPECT_FALSE(stdfs::exists(dir / "nowhere.txt"));
  EXPECT_EQ(stdfs::hard_link_count(dir / "victim-2.txt"), 1u);
  for (const auto& p : *pieces) {
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir / "out" / p.file))) << p.file;
    EXPECT_EQ(stdfs::file_size(dir / "out" / p.file), p.bytes);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "out" / (p.file + ".part"))));
  }
}

// A pipe or a device in the model's place, also one that replaced the model
// after the command looked, is refused on the handle that would be read:
// the split neither waits for a writer nor reads without end.
TEST(Hostile, ModelsThatAreNoFiles) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.ifc").c_str(), 0600), 0);
  stdfs::create_directory(dir / "folder.ifc");
  stdfs::create_directory(dir / "out");
  for (const stdfs::path& model : {dir / "pipe.ifc", dir / "folder.ifc", stdfs::path("/dev/zero")}) {
    auto r = ifc_split_job(dorv::fs::disk_files(), dir / "out", model);
    ASSERT_FALSE(r) << model;
    EXPECT_EQ(r.error().text, "not found") << model;
  }
  EXPECT_TRUE(stdfs::is_empty(dir / "out"));
}

std::uint64_t total_bytes(const std::vector<IfcPiece>& pieces) {
  std::uint64_t n = 0;
  for (const auto& p : pieces) n += p.bytes;
  return n;
}
FreeSpace exactly(std::uint64_t bytes) {
  return [bytes](const stdfs::path&) { return std::optional<std::uint64_t>(bytes); };
}

// A chain of storeys, each aggregated under the one before: every part file
// carries all storeys above its own, so the output grows with the square of
// the depth. A split that would not fit writes nothing.
TEST(Hostile, OutputBeyondTheFreeSpaceIsRefusedBeforeWriting) {
  TempDir dir;
  const HostileModel spec{.storeys = 300, .walls = 1, .chain = true};
  spit(dir / "chain.ifc", test::hostile_model_text(spec));
  const std::uint64_t model_bytes = stdfs::file_size(dir / "chain.ifc");

  auto unbounded = split_ifc(dorv::fs::disk_files(), dir / "chain.ifc", dir / "all", default_threads(), exactly(~0ull));
  ASSERT_TRUE(unbounded) << unbounded.error().text;
  ASSERT_EQ(unbounded->size(), 300u);
  const std::uint64_t needed = total_bytes(*unbounded);
  EXPECT_GT(needed, 50 * model_bytes);

  // Without selecting anything the split knows a good part of it already,
  // enough to refuse the chain at once where it is far too large.
  {
    auto analysed = analyse_model(dorv::fs::disk_files(), dir / "chain.ifc", 2);
    ASSERT_TRUE(analysed);
    const SplitPlan plan(analysed->model, analysed->types, analysed->relations, analysed->part_of, analysed->roots);
    const std::uint64_t least = least_output_bytes(plan);
    EXPECT_LE(least, needed);
    EXPECT_GT(least, needed / 4);
  }

  for (std::uint64_t room : {std::uint64_t{0}, model_bytes, needed / 2, needed - 1}) {
    TempDir out;
    auto r = split_ifc(dorv::fs::disk_files(), dir / "chain.ifc", out.path(), default_threads(), exactly(room));
    ASSERT_FALSE(r) << room;
    EXPECT_EQ(r.error().text, "No space left on device (os error 28)");
    EXPECT_TRUE(stdfs::is_empty(out.path())) << room;
  }
  // The figure is what the files take to the byte (one byte less was
  // refused above), relations that lose references into other parts
  // included.
  TempDir fits;
  auto r = split_ifc(dorv::fs::disk_files(), dir / "chain.ifc", fits.path(), default_threads(), exactly(needed));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(total_bytes(*r), needed);

  // With the file system's own figure an ordinary split goes through.
  ASSERT_TRUE(dorv::fs::disk_files().free_space(dir.path()).has_value());
  EXPECT_GT(*dorv::fs::disk_files().free_space(dir.path()), 0u);
  spit(dir / "one.ifc", test::hostile_model_text({.storeys = 2, .walls = 50}));
  stdfs::create_directory(dir / "one");
  auto real = ifc_split_job(dorv::fs::disk_files(), dir / "one", dir / "one.ifc");
  ASSERT_TRUE(real) << real.error().text;
  EXPECT_EQ(real->size(), 2u);
}

}  // namespace
}  // namespace dorv::ifcsplit
