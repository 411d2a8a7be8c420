#include "platform/posix/posix_self_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/concat.h"
#include "base/os_error.h"
#include "platform/posix/runnable_program.h"
#include "platform/posix/write_all.h"
#include "platform/process_env.h"

namespace dorv::platform {

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

// The running executable; once it was replaced the link names the old file
// with " (deleted)" added, while the path itself holds the new one.
std::optional<std::filesystem::path> own_executable() {
  auto exe = current_exe();
  if (!exe) return std::nullopt;
  std::string s = exe->string();
  constexpr std::string_view deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return std::filesystem::path(s);
}

// Nothing of this process's descriptors may reach the restarted program.
void close_on_exec_all() {
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int self = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != self) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(d);
  }
}

// This process's environment with the kept executable named in it.
std::vector<std::string> environment_naming(const std::filesystem::path& kept) {
  const std::string prefix = std::string(PosixSelfInstaller::kKeptVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  env.push_back(prefix + kept.string());
  return env;
}

}  // namespace

PosixSelfInstaller::PosixSelfInstaller(std::optional<std::filesystem::path> exe,
                                       std::optional<std::vector<std::string>> args)
    : exe_(exe ? exe : own_executable()), args_(args ? std::move(*args) : own_arguments()) {
  if (args_.empty() && exe_) args_.push_back(exe_->string());
}

std::filesystem::path PosixSelfInstaller::temporary_path(const std::filesystem::path& exe) {
  return exe.parent_path() / concat(".", exe.filename().string(), ".update");
}

std::filesystem::path PosixSelfInstaller::kept_path(const std::filesystem::path& exe) {
  return exe.parent_path() / concat(".", exe.filename().string(), ".old");
}

void PosixSelfInstaller::drop_kept_program(std::optional<std::filesystem::path> exe) {
  const char* named = std::getenv(kKeptVariable);
  if (!named) return;
  const std::string kept = named;
  ::unsetenv(kKeptVariable);  // the engine and other children never see it
  if (!exe) exe = own_executable();
  // Only the one fixed name beside this program, whatever the variable says.
  if (exe && kept == kept_path(*exe).string()) ::unlink(kept.c_str());
}

void PosixSelfInstaller::set_before_restart(std::function<void()> step) {
  std::lock_guard lk(m_);
  before_restart_ = std::move(step);
}

void PosixSelfInstaller::set_after_failed_restart(std::function<void()> step) {
  std::lock_guard lk(m_);
  after_failed_restart_ = std::move(step);
}

Result<void> PosixSelfInstaller::install(std::span<const std::uint8_t> package, const StartCheck& check) {
  if (!exe_) return fail("the running program's path is unknown");
  // A file this machine cannot start would leave no program that starts.
  if (!posix::runnable_program(package)) return fail("the update package is not a program for this machine");
  const std::filesystem::path tmp = temporary_path(*exe_);
  const std::filesystem::path kept = kept_path(*exe_);
  // Keep the running file's permission bits; a new file is never writable by
  // others whatever they were.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(exe_->c_str(), &st) == 0) mode = (st.st_mode & 0777 & ~0022) | 0100;
  // A file left by an install that was cut short goes first; O_EXCL and
  // O_NOFOLLOW then make sure the name is ours alone.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(os_error(errno));
  auto ok = posix::write_all(fd, package.data(), package.size());
  if (ok && ::fchmod(fd, mode) != 0) ok = fail(os_error(errno));
  if (ok && ::fsync(fd) != 0) ok = fail(os_error(errno));
  if (::close(fd) != 0 && ok) ok = fail(os_error(errno));
  // The new program must start here, from where it lies now, before
  // anything of the old one is touched.
  if (ok && check) ok = check(tmp);
  // The old executable gets a second name first, so that at every moment
  // the program's own name holds a whole program, old or new.
  if (ok && ::unlink(kept.c_str()) != 0 && errno != ENOENT) ok = fail(os_error(errno));
  if (ok && ::link(exe_->c_str(), kept.c_str()) != 0) ok = fail(os_error(errno));
  if (ok && ::rename(tmp.c_str(), exe_->c_str()) != 0) {
    ok = fail(os_error(errno));
    ::unlink(kept.c_str());
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return ok;
  }
  {
    std::lock_guard lk(m_);
    kept_ = true;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(exe_->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> PosixSelfInstaller::restart() {
  if (!exe_) return fail("the running program's path is unknown");
  std::function<void()> before, after_failure;
  bool kept = false;
  {
    std::lock_guard lk(m_);
    before = before_restart_;
    after_failure = after_failed_restart_;
    kept = kept_;
  }
  if (before) before();
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is copied rather than changed: other threads still run.
  std::vector<std::string> env = kept ? environment_naming(kept_path(*exe_)) : std::vector<std::string>();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  close_on_exec_all();
  std::fflush(nullptr);  // what this program wrote reaches its output first
  ::execve(exe_->c_str(), argv.data(), kept ? envp.data() : environ);
  const int error = errno;
  // The new program did not start: the old one goes back in its place.
  if (kept && ::rename(kept_path(*exe_).c_str(), exe_->c_str()) == 0) {
    std::lock_guard lk(m_);
    kept_ = false;
  }
  if (after_failure) after_failure();
  return fail(os_error(error));
}

}  // namespace dorv::platform
