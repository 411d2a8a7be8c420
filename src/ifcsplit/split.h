#pragma once
// The IFC split: one self-contained IFC file per building storey or other
// spatial container of a model, written into an output folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/call.h"
#include "base/result.h"
#include "ifcsplit/file_io.h"
#include "ifcsplit/parallel.h"
#include "ifcsplit/part_writer.h"
#include "ifcsplit/spatial.h"

namespace dorv::ifcsplit {

// A model read with its references resolved, its spatial parts chosen and
// every entity assigned to one: everything the split decides before it
// writes.
struct AnalysedModel {
  IfcModel model;
  TypeInfo types;
  Relations relations;
  std::vector<std::uint32_t> roots;
  std::vector<std::uint16_t> part_of;
};
Result<AnalysedModel> analyse_model(fs::FileSystem& files, const std::filesystem::path& model,
                                    unsigned threads = default_threads());

// How many bytes the file system of a folder still takes from this user;
// nothing when the system cannot tell. Unset: what the files service says.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

// Splits the model into out_dir; the pieces in part order. Its own refusals
// are invalid-data errors with the header step's messages. Every part is
// selected before the first file is written: when the files would take more
// than the output folder's free space, the split writes nothing and fails
// with the system's "no space left" error.
Result<std::vector<IfcPiece>> split_ifc(fs::FileSystem& files, const std::filesystem::path& model,
                                        const std::filesystem::path& out_dir, unsigned threads = default_threads(),
                                        const FreeSpace& free_space = {});

// The command's blocking job: deletes the plain files of out_dir (not its
// folders or links), then splits. Errors come back as their text.
Result<std::vector<IfcPiece>> ifc_split_job(fs::FileSystem& files, const std::filesystem::path& out_dir,
                                            const std::filesystem::path& model, unsigned threads = default_threads());

// The pieces as the page receives them.
OJson pieces_json(const std::vector<IfcPiece>& pieces);

}  // namespace dorv::ifcsplit
