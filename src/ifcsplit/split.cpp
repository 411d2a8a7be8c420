#include "ifcsplit/split.h"

#include <system_error>

#include "base/os_error.h"
#include "ifcsplit/names.h"
#include "ifcsplit/spatial.h"
#include "platform/fs.h"

namespace dorv::ifcsplit {

Result<AnalysedModel> analyse_model(fs::FileSystem& files, const std::filesystem::path& path, unsigned threads) {
  auto read = read_model(files, path, threads);
  if (!read) return std::unexpected(read.error());
  IfcModel& model = *read;
  resolve_references(model, threads);
  TypeInfo types(model);
  Relations relations = collect_relations(model, types, threads);
  std::vector<std::uint32_t> roots = choose_part_roots(model, types, relations, threads);
  std::vector<std::uint16_t> part_of = assign_parts(model, types, relations, roots);
  return AnalysedModel{std::move(model), std::move(types), std::move(relations), std::move(roots), std::move(part_of)};
}

namespace {

// Only the selection's lists are needed once every entity has its part.
void release_unselected_lists(Relations& relations) {
  release(relations.contains);
  release(relations.children);
  release(relations.openings);
}

// Each part's name, from its root's entity in the model.
std::vector<std::string> part_names(const ReadFile& model_file, const IfcModel& model,
                                    const std::vector<std::uint32_t>& roots) {
  std::vector<std::string> names;
  names.reserve(roots.size());
  for (std::uint32_t r : roots) names.push_back(read_part_name(model_file, model.entity(r)));
  return names;
}

// The parts in the batch that starts at part `first`.
std::size_t parts_in_batch(const SplitPlan& plan, std::size_t first) {
  return std::min(kBatchParts, plan.roots.size() - first);
}

// What the output folder still takes; where the system cannot tell, any
// size fits. A deep chain of storeys is refused at once, before the
// selection that grows with the square of its depth.
Result<std::uint64_t> room_for_parts(fs::FileSystem& files, const SplitPlan& plan, const std::filesystem::path& out_dir,
                                     const FreeSpace& free_space) {
  if (plan.roots.empty()) return 0;
  const std::uint64_t room = (free_space ? free_space(out_dir) : files.free_space(out_dir)).value_or(~std::uint64_t{0});
  if (least_output_bytes(plan) > room) return fail(files.no_space_error());
  return room;
}

// Every part file's size, and the batches' selections kept for the writing.
struct SizedParts {
  std::vector<std::uint64_t> sizes;
  std::vector<std::optional<BatchMarks::Saved>> kept;  // one per batch
};

// What the files will take, from every batch's selection: the output can
// grow far beyond the model (each part carries the storeys above its
// own), and a split that cannot fit must not fill the disk first. The
// batches are selected last to first, so that the first one's marks are
// still there for its writing.
Result<SizedParts> size_parts(fs::FileSystem& files, const SplitPlan& plan, BatchMarks& marks,
                              const ReadFile& model_file, std::uint64_t room) {
  const std::size_t parts = plan.roots.size();
  SizedParts sized;
  sized.sizes.resize(parts);
  std::uint64_t total = 0;
  // Small selections (batches of small parts) are kept for the writing
  // instead of being made twice, within a word for every 16 entities.
  const std::size_t batches = (parts + kBatchParts - 1) / kBatchParts;
  sized.kept.resize(batches);
  std::size_t keep_budget = plan.model.size() / 16;
  for (std::size_t batch_index = batches; batch_index-- > 0;) {
    const std::size_t first = batch_index * kBatchParts;
    mark_batch(plan, first, parts_in_batch(plan, first), marks);
    auto batch = part_sizes(plan, marks, parts_in_batch(plan, first), model_file);
    if (!batch) return std::unexpected(batch.error());
    for (std::size_t j = 0; j < batch->size(); ++j) total += sized.sizes[first + j] = (*batch)[j];
    if (total > room) return fail(files.no_space_error());
    if (batch_index == 0) break;
    if (const std::size_t n = marks.marked_count(); n <= keep_budget) {
      sized.kept[batch_index] = marks.save();
      keep_budget -= n;
    }
  }
  return sized;
}

// Writes the parts batch by batch, first to last, each from its kept
// selection or selected again (the first batch's marks are still there).
Result<std::vector<IfcPiece>> write_parts(fs::FileSystem& files, const SplitPlan& plan, const SplitFiles& split,
                                          BatchMarks& marks, SizedParts& sized) {
  std::vector<IfcPiece> pieces;
  pieces.reserve(plan.roots.size());
  for (std::size_t first = 0; first < plan.roots.size(); first += kBatchParts) {
    if (auto& saved = sized.kept[first / kBatchParts]) {
      marks.restore(*saved);
      saved.reset();
    } else if (first != 0) {
      mark_batch(plan, first, parts_in_batch(plan, first), marks);
    }
    const std::span<const std::uint64_t> batch_sizes(sized.sizes.data() + first, parts_in_batch(plan, first));
    if (auto r = write_part_batch(files, plan, split, marks, first, batch_sizes, pieces); !r)
      return std::unexpected(r.error());
  }
  return pieces;
}

}  // namespace

Result<std::vector<IfcPiece>> split_ifc(fs::FileSystem& files, const std::filesystem::path& model_path,
                                        const std::filesystem::path& out_dir, unsigned threads,
                                        const FreeSpace& free_space) {
  auto analysed = analyse_model(files, model_path, threads);
  if (!analysed) return std::unexpected(analysed.error());
  release_unselected_lists(analysed->relations);

  auto model_file = ReadFile::open(files, model_path);
  if (!model_file) return std::unexpected(model_file.error());
  SplitFiles split{model_path, out_dir, part_names(*model_file, analysed->model, analysed->roots), {}};
  if (auto made = files.make_dirs(out_dir); !made) return fail(made.error());

  const SplitPlan plan(analysed->model, analysed->types, analysed->relations, analysed->part_of, analysed->roots,
                       threads);
  split.elements = count_elements(plan);
  BatchMarks marks(plan);
  auto room = room_for_parts(files, plan, out_dir, free_space);
  if (!room) return std::unexpected(room.error());
  auto sized = size_parts(files, plan, marks, *model_file, *room);
  if (!sized) return std::unexpected(sized.error());
  return write_parts(files, plan, split, marks, *sized);
}

Result<std::vector<IfcPiece>> ifc_split_job(fs::FileSystem& files, const std::filesystem::path& out_dir,
                                            const std::filesystem::path& model, unsigned threads) {
  auto cleared = files.list_dir(out_dir, [&](const fs::DirEntry& e) {
    if (e.dir || e.link) return;
    (void)files.remove(out_dir / e.name);  // a file that cannot be deleted is passed over
  });
  if (!cleared) return fail(cleared.error());

  auto pieces = split_ifc(files, model, out_dir, threads);
  if (!pieces) return fail(pieces.error().text);
  return std::move(*pieces);
}

OJson pieces_json(const std::vector<IfcPiece>& pieces) {
  OJson list = OJson::array();
  for (const auto& p : pieces) {
    OJson piece = OJson::object();
    piece["file"] = p.file;
    piece["name"] = p.name;
    piece["elements"] = p.elements;
    piece["bytes"] = p.bytes;
    list.push_back(std::move(piece));
  }
  return list;
}

}  // namespace dorv::ifcsplit
