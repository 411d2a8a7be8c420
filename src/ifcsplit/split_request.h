#pragma once
// What the page command dorv_ifc_split checks before it splits, and what
// keeps two splits of one output folder apart.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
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

  // Waits for the folder's lock (the folder named by its canonical path
  // where the files service can tell it); it is held while the result lives.
  Held hold(fs::FileSystem& files, const std::filesystem::path& folder);

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// What the command refuses before any work: a path that does not end with
// ".ifc" (ASCII case ignored) is "not an IFC file"; a model that is not a
// regular file, links followed, is "not found" (a folder, a device or a pipe
// could not be read to its end, or would block the reader).
Result<void> check_model_name(std::string_view path);
Result<void> check_model_file(fs::FileSystem& files, const std::filesystem::path& model);

}  // namespace dorv::ifcsplit
