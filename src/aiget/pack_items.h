#pragma once
// The download items built from the manifest, and what the status command
// and the download worker both ask of the target folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aiget/pack_manifest.h"
#include "platform/fs.h"

namespace dorv::aiget {

// The engine archive's target name; the archive itself is never installed
// under it (it is unpacked from its part file).
inline constexpr const char* kEngineArchiveName = "engine.zip";
// The pause marker in the target folder.
inline constexpr const char* kPauseMarkerName = "paused";

struct PackItem {
  std::vector<std::string> urls;  // the primary address, then the mirror's
  std::string target_name;
  std::string sha256;  // as the manifest writes it
};

PackItem pack_download_item(const PackFile& entry, const std::string& mirror, std::string target_name,
                            const std::string& mirror_path);

// The engine archive first, then the files in manifest order.
std::vector<PackItem> pack_items(const Pack& pack);

// Whether the item is installed in the folder: for the engine, "engine.ok"
// names the engine folder made from the item's digest; for the others, the
// file is there.
bool pack_file_present(fs::FileSystem& files, const std::filesystem::path& folder, const PackItem& item);

// The sizes of the files directly in the folder, links and folders left out;
// 0 when it cannot be listed.
std::uint64_t folder_size(fs::FileSystem& files, const std::filesystem::path& folder);

// The part file of the item name in the folder (fs::part_path).
std::filesystem::path part_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace dorv::aiget
