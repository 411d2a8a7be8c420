/*
 * Hands out one mutex per output folder and runs the checks the split command makes before any
 * work. The map keeps only weak pointers, so a folder's mutex lives only while some Held owns it.
 */
#include "ifcsplit/split_request.h"

#include "base/text.h"
#include "ifcsplit/file_io.h"
#include "ifcsplit/split.h"

namespace dorv::ifcsplit {

FolderLocks::Held FolderLocks::hold(fs::FileSystem& files, const std::filesystem::path& folder) {
  auto canonical = files.canonical(folder);
  const std::filesystem::path key = canonical ? *canonical : folder.lexically_normal();
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lk(m_);
    // Entries whose mutex no Held still owns are dropped on each call, so the map holds only
    // folders that are now held or awaited.
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    auto& slot = locks_[path_utf8(key)];
    // The wait itself happens in Held's constructor, after m_ is released, so a long split of one
    // folder never blocks lookups for other folders.
    m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
  }
  return Held(std::move(m));
}

Result<void> check_model_name(std::string_view path) {
  const std::string lower = ascii_lower(path);
  if (lower.size() < 4 || !lower.ends_with(".ifc")) return fail(kNotIfc);
  return {};
}

Result<void> check_model_file(fs::FileSystem& files, const std::filesystem::path& model) {
  auto info = files.stat(model);
  if (!info || !info->regular) return fail(ErrorCode::not_found, kNotFoundText);
  return {};
}

}  // namespace dorv::ifcsplit
