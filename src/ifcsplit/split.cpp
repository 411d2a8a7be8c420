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

Result<std::vector<IfcPiece>> split_ifc(fs::FileSystem& files, const std::filesystem::path& model_path,
                                        const std::filesystem::path& out_dir, unsigned threads,
                                        const FreeSpace& free_space) {
  auto analysed = analyse_model(files, model_path, threads);
  if (!analysed) return std::unexpected(analysed.error());
  const IfcModel& model = analysed->model;
  const TypeInfo& types = analysed->types;
  Relations& relations = analysed->relations;
  const std::vector<std::uint32_t>& roots = analysed->roots;
  const std::vector<std::uint16_t>& part_of = analysed->part_of;
  // Only the selection's lists are needed from here on.
  release(relations.contains);
  release(relations.children);
  release(relations.openings);

  auto names_file = ReadFile::open(files, model_path);
  if (!names_file) return std::unexpected(names_file.error());
  SplitFiles split{model_path, out_dir, {}, {}};
  split.names.reserve(roots.size());
  for (std::uint32_t r : roots) split.names.push_back(read_part_name(*names_file, model.entity(r)));

  if (auto made = files.make_dirs(out_dir); !made) return fail(made.error());

  const SplitPlan plan(model, types, relations, part_of, roots, threads);
  split.elements = count_elements(plan);
  std::vector<IfcPiece> pieces;
  pieces.reserve(roots.size());
  BatchMarks marks(plan);
  auto batch_size = [&](std::size_t first) { return std::min(kBatchParts, roots.size() - first); };

  // What the files will take, from every batch's selection: the output can
  // grow far beyond the model (each part carries the storeys above its
  // own), and a split that cannot fit must not fill the disk first. The
  // batches are selected last to first, so that the first one's marks are
  // still there for its writing.
  // Where the system cannot tell, any size fits.
  const std::uint64_t room =
      roots.empty() ? 0 : (free_space ? free_space(out_dir) : files.free_space(out_dir)).value_or(~std::uint64_t{0});
  // A deep chain of storeys is refused at once, before the selection that
  // grows with the square of its depth.
  if (!roots.empty() && least_output_bytes(plan) > room) return fail(files.no_space_error());
  std::vector<std::uint64_t> sizes(roots.size());
  std::uint64_t total = 0;
  // Small selections (batches of small parts) are kept for the writing
  // instead of being made twice, within a word for every 16 entities.
  const std::size_t batches = (roots.size() + kBatchParts - 1) / kBatchParts;
  std::vector<std::optional<BatchMarks::Saved>> kept(batches);
  std::size_t keep_budget = model.size() / 16;
  for (std::size_t batch_index = batches; batch_index-- > 0;) {
    const std::size_t first = batch_index * kBatchParts;
    mark_batch(plan, first, batch_size(first), marks);
    auto batch = part_sizes(plan, marks, batch_size(first), *names_file);
    if (!batch) return std::unexpected(batch.error());
    for (std::size_t j = 0; j < batch->size(); ++j) total += sizes[first + j] = (*batch)[j];
    if (total > room) return fail(files.no_space_error());
    if (batch_index == 0) break;
    if (const std::size_t n = marks.marked_count(); n <= keep_budget) {
      kept[batch_index] = marks.save();
      keep_budget -= n;
    }
  }

  for (std::size_t first = 0; first < roots.size(); first += kBatchParts) {
    if (auto& saved = kept[first / kBatchParts]) {
      marks.restore(*saved);
      saved.reset();
    } else if (first != 0) {
      mark_batch(plan, first, batch_size(first), marks);
    }
    const std::span<const std::uint64_t> batch_sizes(sizes.data() + first, batch_size(first));
    if (auto r = write_part_batch(files, plan, split, marks, first, batch_sizes, pieces); !r)
      return std::unexpected(r.error());
  }
  return pieces;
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
