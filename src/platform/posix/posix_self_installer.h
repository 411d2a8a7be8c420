#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/self_installer.h"

namespace dorv::platform {

// Replaces the running executable and executes it again in this process.
// The temporary file has one fixed name beside the executable, which each
// install removes first: a run killed half way leaves the old executable
// and, at worst, that one file, never a torn executable.
class PosixSelfInstaller : public SelfInstaller {
 public:
  // exe: the executable to replace; args: the arguments to start it with
  // (the program path first). By default the running process's own.
  explicit PosixSelfInstaller(std::optional<std::filesystem::path> exe = std::nullopt,
                              std::optional<std::vector<std::string>> args = std::nullopt);
  void set_before_restart(std::function<void()> step) override;
  Result<void> install(std::span<const std::uint8_t> package) override;
  Result<void> restart() override;

  // The fixed temporary name beside an executable.
  static std::filesystem::path temporary_path(const std::filesystem::path& exe);

 private:
  std::optional<std::filesystem::path> exe_;
  std::vector<std::string> args_;
  std::mutex m_;
  std::function<void()> before_restart_;
};

}  // namespace dorv::platform
