#include "platform/posix/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "platform/posix/child_start.h"

namespace dorv::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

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

  OwnedFd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_dev) return fail(os_error(errno));
  Pipe out, errs, report;
  Result<void> made = out.open();
  if (made) made = errs.open();
  if (made) made = report.open();
  if (!made) return fail(made.error());
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  // Its input is the null device, its output and error the two pipes.
  if (pid == 0)
    become_child(parent, {null_dev.get(), out.write.get(), errs.write.get(), report.write.get()}, dir.c_str(),
                 program.c_str(), argv.data(), envp.data());
  int fork_errno = errno;
  null_dev.reset();
  out.write.reset();
  errs.write.reset();
  report.write.reset();
  if (pid < 0) return fail(os_error(fork_errno));

  if (auto e = exec_error(pid, report.read.get())) {
    exec_errno = *e;
    return fail(os_error(*e));
  }

  ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errs.read.get(), F_SETFL, O_NONBLOCK);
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
    if (status && !out.read && !errs.read) break;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {errs.read.get(), POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Without open streams, the poll only paces the look at the child.
    int wait = static_cast<int>(std::clamp<long long>(left, 0, status ? left : 10));
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
    Pipe* streams[2] = {&out, &errs};
    for (int i = 0; i < 2; ++i)
      if (fds[i].revents != 0 && !read_some(streams[i]->read.get(), text[i], max_output)) streams[i]->read.reset();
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
