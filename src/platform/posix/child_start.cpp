#include "platform/posix/child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace dorv::platform::posix {

Result<void> Pipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  read.reset(fds[0]);
  write.reset(fds[1]);
  return {};
}

[[noreturn]] void become_child(pid_t parent, ChildFds fds, const char* dir, const char* program, char* const* argv,
                               char* const* envp) {
  int report_fd = fds.report;
  auto report = [&report_fd](int e) {
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report(errno);
  if (::getppid() != parent) ::_exit(127);  // the program died before the line above
  ::setsid();                               // no controlling terminal
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Each descriptor is copied above the standard ones first, so that none
  // is overwritten before it is copied into its place (a program started
  // with its own standard descriptors closed hands out those numbers); the
  // close below takes the copies.
  const int from[4] = {fds.in, fds.out, fds.err, fds.report};
  int high[4];
  for (int i = 0; i < 4; ++i) {
    high[i] = ::fcntl(from[i], F_DUPFD, 10);
    if (high[i] < 0) report(errno);
  }
  for (int i = 0; i < 4; ++i)
    if (::dup2(high[i], i) < 0) report(errno);
  report_fd = 3;
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  if (::chdir(dir) != 0) report(errno);
  ::execve(program, argv, envp);
  report(errno);
  ::_exit(127);
}

std::optional<int> exec_error(pid_t child, int report_read) {
  int child_errno = 0;
  ssize_t got;
  do got = ::read(report_read, &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof child_errno)) return std::nullopt;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return child_errno;
}

}  // namespace dorv::platform::posix
