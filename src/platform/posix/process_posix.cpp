// POSIX side of child processes.
//
// Every child is forked from one thread that lives as long as the program:
// Linux sends the parent-death signal when the thread that forked the child
// ends, not the process, and the runtime's pool threads end when idle.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "platform/posix/child_environment.h"
#include "platform/posix/child_start.h"
#include "platform/posix/program_run.h"
#include "platform/posix/socket_tables.h"
#include "platform/process.h"

namespace dorv::platform {

namespace {

// Released children not yet reaped.
std::mutex g_released_m;
std::vector<pid_t> g_released;

// Runs jobs on the one thread that forks children.
class ForkThread {
 public:
  static ForkThread& get() {
    static ForkThread* t = new ForkThread();  // never destroyed: children outlive statics
    return *t;
  }
  template <class R>
  R run(std::function<R()> fn) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto f = task->get_future();
    {
      std::lock_guard lk(m_);
      jobs_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return f.get();
  }

 private:
  ForkThread() {
    std::thread([this] {
      for (;;) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [this] { return !jobs_.empty(); });
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        job();
      }
    }).detach();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

Result<long> fork_exec(const ProcessSpec& spec) {
  std::vector<std::string> words;
  words.push_back(spec.program.string());
  for (const auto& a : spec.args) words.push_back(a);
  std::vector<char*> argv = posix::pointers_to(words);
  std::vector<std::string> env = posix::child_environment(spec);
  std::vector<char*> envp = posix::pointers_to(env);
  std::string program = spec.program.string();
  std::string dir = spec.working_dir.string();

  posix::OwnedFd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_dev) return fail(os_error(errno));
  posix::Pipe report;
  if (auto made = report.open(); !made) return fail(made.error());
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = null_dev.get();
    posix::become_child(parent, {null_fd, null_fd, null_fd, report.write.get()}, dir.c_str(), program.c_str(),
                        argv.data(), envp.data());
  }
  int fork_errno = errno;
  null_dev.reset();
  report.write.reset();
  if (pid < 0) return fail(os_error(fork_errno));
  if (auto e = posix::exec_error(pid, report.read.get())) return fail(os_error(*e));
  return static_cast<long>(pid);
}

// True when the child has been reaped (or is not ours to reap any more).
bool try_reap(pid_t pid) {
  for (;;) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return errno == ECHILD;
  }
}

void reap_released() {
  std::lock_guard lk(g_released_m);
  std::erase_if(g_released, [](pid_t pid) { return try_reap(pid); });
}

// One lock around the pid and whether it was reaped: a reaped pid may
// already belong to another process, so signalling and reaping never race.
class PosixChild : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (reaped_ || try_reap(pid_)) return;
    std::lock_guard lk(g_released_m);
    g_released.push_back(pid_);
  }

  Result<bool> has_ended() override {
    std::lock_guard lk(m_);
    if (reaped_) return true;
    for (;;) {
      pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
      if (r == 0) return false;
      if (r > 0) {
        reaped_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
  }

  Result<void> terminate() override {
    std::lock_guard lk(m_);
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_error(errno));
    return {};
  }

  long id() const override { return pid_; }

 private:
  std::mutex m_;
  const pid_t pid_;
  bool reaped_ = false;
};

class PosixProcesses : public Processes {
 public:
  Result<std::unique_ptr<Child>> start(const ProcessSpec& spec) override {
    reap_released();
    auto pid = ForkThread::get().run<Result<long>>([&spec] { return fork_exec(spec); });
    if (!pid) return fail(pid.error());
    return std::make_unique<PosixChild>(static_cast<pid_t>(*pid));
  }

  Result<ProgramRun> run(const ProcessSpec& spec, std::size_t max_output, std::chrono::milliseconds limit) override {
    return posix::run_to_end(spec, max_output, limit);
  }

  void reap_children() override { reap_released(); }

  void wait_for_children(std::chrono::milliseconds limit) override {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      reap_released();
      {
        std::lock_guard lk(g_released_m);
        if (g_released.empty()) return;
      }
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Result<ConnectionPeer> connection_peer(const Child& child, const net::ConnectionEnds& ends) override {
    // The other end's socket: its own end is this connection's peer.
    auto found = posix::tcp_socket_row(ends.peer, ends.own);
    if (!found) return fail(found.error());
    if (!*found) return ConnectionPeer::pending;
    const posix::TcpSocketRow& row = **found;
    if (row.inode == 0) {
      // Not accepted yet (or closed already). A socket of another user is
      // never the child's, so that needs no wait.
      const bool open = row.state == posix::kTcpEstablished || row.state == posix::kTcpCloseWait;
      return open && row.uid != ::geteuid() ? ConnectionPeer::other : ConnectionPeer::pending;
    }
    // accept() gives the socket its inode a moment before the descriptor
    // that refers to it: a child that is taking it holds it within a few
    // looks.
    for (int look = 0;; ++look) {
      auto held = posix::holds_socket(child.id(), row.inode);
      if (!held) return fail(held.error());
      if (*held) return ConnectionPeer::child;
      if (look == kLooksForTheDescriptor) return ConnectionPeer::other;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  static constexpr int kLooksForTheDescriptor = 20;
};

}  // namespace

Processes& system_processes() {
  static PosixProcesses* p = new PosixProcesses();  // never destroyed: children outlive statics
  return *p;
}

}  // namespace dorv::platform
