#pragma once
// What the page command dorv_ifc_split does with its path, apart from the
// desktop: the work-folder rule and the blocking pool come in as functions.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/call.h"
#include "base/result.h"
#include "ifcsplit/part_writer.h"
#include "platform/fs.h"

namespace dorv::ifcsplit {

// Keeps apart two splits that write the same output folder: the second
// waits until the first has ended, so neither deletes or replaces the
// other's files half-way.
class FolderLocks {
 public:
  class Held {
   public:
    Held(std::shared_ptr<std::mutex> m) : m_(std::move(m)), lock_(*m_) {}

   private:
    std::shared_ptr<std::mutex> m_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the folder's lock; it is held while the result lives.
  Held hold(const std::filesystem::path& folder);

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

using SplitJob = std::function<Result<std::vector<IfcPiece>>()>;

struct SplitRequestEnv {
  // The work-folder rule: the full path of a page's relative path, missing
  // parent folders made when asked; or its error text.
  std::function<Result<std::filesystem::path>(std::string_view text, bool create)> resolve;
  // Runs the job on the blocking pool and waits for it; a job that cannot be
  // joined gives the runtime's description as the error.
  std::function<Result<std::vector<IfcPiece>>(SplitJob job)> run_blocking;
  FolderLocks* locks = nullptr;
  // The platform's files service; it outlives every request.
  fs::FileSystem* files = &fs::disk_files();
};

// What the command refuses before any work: a path that does not end with
// ".ifc" (ASCII case ignored) is "not an IFC file"; a model that is not a
// regular file, links followed, is "not found" (a folder, a device or a pipe
// could not be read to its end, or would block the reader).
Result<void> check_model_name(std::string_view path);
Result<void> check_model_file(fs::FileSystem& files, const std::filesystem::path& model);

// The answer to dorv_ifc_split for the page's `path`: {"dir", "pieces"}, or
// an error text.
Result<OJson> ifc_split_request(std::string_view path, const SplitRequestEnv& env);

}  // namespace dorv::ifcsplit
