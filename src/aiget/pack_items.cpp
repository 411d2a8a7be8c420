/*
 * Turns a parsed manifest into download items and answers questions about the target folder:
 * whether an item is installed, how many bytes the folder holds, and where an item's part file
 * lives.
 */
#include "aiget/pack_items.h"

#include "ai/ai_folder.h"
#include "platform/fs.h"

namespace dorv::aiget {

namespace stdfs = std::filesystem;

PackItem pack_download_item(const PackFile& entry, const std::string& mirror, std::string target_name,
                            const std::string& mirror_path) {
  // Example: mirror "M" with mirror path "v1/a.bin" gives the urls entry.url, then "M/v1/a.bin".
  return PackItem{{entry.url, mirror + "/" + mirror_path}, std::move(target_name), entry.sha256};
}

std::vector<PackItem> pack_items(const Pack& pack) {
  std::vector<PackItem> items;
  items.push_back(pack_download_item(pack.engine, pack.mirror, kEngineArchiveName, engine_mirror_path(pack.engine)));
  for (const auto& f : pack.files) items.push_back(pack_download_item(f, pack.mirror, f.as, file_mirror_path(pack, f)));
  return items;
}

bool pack_file_present(fs::FileSystem& files, const stdfs::path& folder, const PackItem& item) {
  // The engine is never installed as a file, so the marker decides. It must name the folder made
  // from this item's digest, and a marker that cannot be read counts as absent.
  if (item.target_name == kEngineArchiveName) {
    auto marker = ai::engine_marker(files, folder);
    return marker && *marker == ai::engine_dir_name(item.sha256);
  }
  return ai::is_file(files, folder / item.target_name);
}

std::uint64_t folder_size(fs::FileSystem& files, const stdfs::path& folder) {
  std::uint64_t sum = 0;
  auto listed = files.list_dir(folder, [&](const fs::DirEntry& e) {
    if (!e.dir && !e.link) sum += e.size;
  });
  return listed ? sum : 0;
}

stdfs::path part_path(const stdfs::path& folder, const std::string& name) { return fs::part_path(folder / name); }

}  // namespace dorv::aiget
