#include "ifcsplit/split_request.h"

#include "base/text.h"
#include "ifcsplit/split.h"
#include "platform/fs.h"

namespace dorv::ifcsplit {

FolderLocks::Held FolderLocks::hold(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::canonical(folder, ec);
  if (ec) key = folder.lexically_normal();
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lk(m_);
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    auto& slot = locks_[path_utf8(key)];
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

Result<OJson> ifc_split_request(std::string_view path, const SplitRequestEnv& env) {
  if (auto r = check_model_name(path); !r) return fail(r.error());

  auto model = env.resolve(path, false);
  if (!model) return fail(model.error());
  if (auto r = check_model_file(*env.files, *model); !r) return fail(r.error());

  const std::string dir = std::string(path) + ".floors";
  auto probe = env.resolve(dir + "/x.ifc", true);
  if (!probe) return fail(probe.error());
  const std::filesystem::path out = probe->parent_path();
  if (out.empty()) return fail("bad path");

  auto pieces = env.run_blocking(
      [out, model = *model, locks = env.locks, files = env.files]() -> Result<std::vector<IfcPiece>> {
        if (!locks) return ifc_split_job(*files, out, model);
        auto held = locks->hold(out);
        return ifc_split_job(*files, out, model);
      });
  if (!pieces) return fail(pieces.error());
  OJson answer = OJson::object();
  answer["dir"] = dir;
  answer["pieces"] = pieces_json(*pieces);
  return answer;
}

}  // namespace dorv::ifcsplit
