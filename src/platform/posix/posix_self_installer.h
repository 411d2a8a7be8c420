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
//
// Only a package this machine can execute, and that passed its start check
// from the temporary name, is installed; the old executable stays beside
// under a second fixed name (a hard link made before the rename) until the
// new one runs: a failed exec puts it back, and the restarted program, told
// by the environment, removes it at its start.
class PosixSelfInstaller : public SelfInstaller {
 public:
  // exe: the executable to replace; args: the arguments to start it with
  // (the program path first). By default the running process's own.
  explicit PosixSelfInstaller(std::optional<std::filesystem::path> exe = std::nullopt,
                              std::optional<std::vector<std::string>> args = std::nullopt);
  void set_before_restart(std::function<void()> step) override;
  void set_after_failed_restart(std::function<void()> step) override;
  Result<void> install(std::span<const std::uint8_t> package, const StartCheck& check) override;
  Result<void> restart() override;

  // The fixed temporary name beside an executable.
  static std::filesystem::path temporary_path(const std::filesystem::path& exe);
  // The fixed name beside it under which the old executable is kept.
  static std::filesystem::path kept_path(const std::filesystem::path& exe);
  // The variable that names the kept executable to the restarted program.
  static constexpr const char* kKeptVariable = "DORV_KEPT_PROGRAM";
  // In the restarted program, before any thread starts: removes the old
  // executable that the install kept beside exe (by default the running
  // one), when the environment names it, and clears the variable.
  static void drop_kept_program(std::optional<std::filesystem::path> exe = std::nullopt);

 private:
  std::optional<std::filesystem::path> exe_;
  bool kept_ = false;  // an install kept the old executable beside
  std::vector<std::string> args_;
  std::mutex m_;
  std::function<void()> before_restart_;
  std::function<void()> after_failed_restart_;
};

}  // namespace dorv::platform
