#include "platform/posix/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "platform/posix/child_environment.h"

namespace dorv::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

// The child's side between fork and exec: only async-signal-safe calls. Its
// input is the null device, its output and error the two pipes; an errno
// written to err_fd says the program did not run.
[[noreturn]] void become_run_child(pid_t parent, int null_fd, int out_fd, int errs_fd, int err_fd, const char* dir,
                                   const char* program, char* const* argv, char* const* envp) {
  auto report = [&err_fd](int e) {
    (void)!::write(err_fd, &e, sizeof e);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report(errno);
  if (::getppid() != parent) ::_exit(127);
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Each descriptor is copied above the standard ones first, so that none
  // is overwritten before it is copied into its place (the close below
  // takes the copies).
  int from[4] = {null_fd, out_fd, errs_fd, err_fd};
  int high[4];
  for (int i = 0; i < 4; ++i) {
    high[i] = ::fcntl(from[i], F_DUPFD, 10);
    if (high[i] < 0) report(errno);
  }
  if (::dup2(high[0], 0) < 0 || ::dup2(high[1], 1) < 0 || ::dup2(high[2], 2) < 0 || ::dup2(high[3], 3) < 0)
    report(errno);
  err_fd = 3;
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  if (::chdir(dir) != 0) report(errno);
  ::execve(program, argv, envp);
  report(errno);
  ::_exit(127);
}

struct Pipe {
  int read = -1, write = -1;
  Result<void> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
    read = fds[0];
    write = fds[1];
    return {};
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
};

// Reads what is there; false at the end (or an error) of the stream.
bool read_some(int fd, std::string& into, std::size_t max) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t keep = into.size() < max ? std::min(max - into.size(), static_cast<std::size_t>(n)) : 0;
      into.append(buf, keep);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

ProgramRun ended(int status) {
  ProgramRun r;
  if (WIFSIGNALED(status)) {
    r.end = ProgramRun::End::signalled;
    r.code = WTERMSIG(status);
  } else {
    r.code = WEXITSTATUS(status);
  }
  return r;
}

// One run; an errno of the child's exec lands in exec_errno.
Result<ProgramRun> run_once(const ProcessSpec& spec, std::size_t max_output, Clock::time_point until, int& exec_errno) {
  std::vector<std::string> words{spec.program.string()};
  for (const auto& a : spec.args) words.push_back(a);
  std::vector<char*> argv = pointers_to(words);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp = pointers_to(env);
  std::string program = spec.program.string();
  std::string dir = spec.working_dir.empty() ? std::string("/") : spec.working_dir.string();

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(os_error(errno));
  Pipe out, errs, report;
  Result<void> made = out.open();
  if (made) made = errs.open();
  if (made) made = report.open();
  if (!made) {
    ::close(null_fd);
    return fail(made.error());
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0)
    become_run_child(parent, null_fd, out.write, errs.write, report.write, dir.c_str(), program.c_str(), argv.data(),
                     envp.data());
  int fork_errno = errno;
  ::close(null_fd);
  out.close_write();
  errs.close_write();
  report.close_write();
  if (pid < 0) return fail(os_error(fork_errno));

  // The report pipe closes at exec; an errno on it means the program did
  // not run.
  int child_errno = 0;
  ssize_t got;
  do got = ::read(report.read, &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    exec_errno = child_errno;
    return fail(os_error(child_errno));
  }

  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  ::fcntl(errs.read, F_SETFL, O_NONBLOCK);
  std::string text[2];
  std::optional<int> status;
  // Until the child has ended and both streams are at their end, or the
  // time is up: a grandchild may hold the streams after the child ended.
  while (Clock::now() < until) {
    if (!status) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) status = st;
    }
    if (status && out.read < 0 && errs.read < 0) break;
    pollfd fds[2] = {{out.read, POLLIN, 0}, {errs.read, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Without open streams, the poll only paces the look at the child.
    int wait = static_cast<int>(std::clamp<long long>(left, 0, status ? left : 10));
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
    Pipe* streams[2] = {&out, &errs};
    for (int i = 0; i < 2; ++i)
      if (fds[i].revents != 0 && !read_some(streams[i]->read, text[i], max_output)) streams[i]->close_read();
  }
  ProgramRun run;
  if (status) {
    run = ended(*status);
  } else {
    // The child leads a session of its own: whatever it started goes too.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    run.end = ProgramRun::End::timed_out;
  }
  run.out = std::move(text[0]);
  run.err = std::move(text[1]);
  return run;
}

}  // namespace

Result<ProgramRun> run_to_end(const ProcessSpec& spec, std::size_t max_output, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // A file written a moment ago may still be open for writing in a child
  // that another thread forked and that has not reached its own exec: until
  // then, exec fails with ETXTBSY. A few short pauses see that through.
  constexpr int kTries = 5;
  constexpr auto kPause = std::chrono::milliseconds(20);
  for (int tries = 1;; ++tries) {
    int exec_errno = 0;
    auto run = run_once(spec, max_output, until, exec_errno);
    if (run || exec_errno != ETXTBSY || tries == kTries || Clock::now() + kPause >= until) return run;
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace dorv::platform::posix
