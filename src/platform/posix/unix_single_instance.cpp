/*
 * Keeps one running copy per identifier for the user: claim takes an exclusive lock file in a
 * private runtime folder, and the copy that gets it listens on a Unix socket beside it while a
 * background thread serves hand-overs. A later copy, failing the lock, sends its arguments and
 * working folder as JSON to that socket and waits briefly for an "ok". The serving thread checks
 * the peer's user id, reads the message and posts the decoded launch through post_ to on_second.
 */
#include "platform/posix/unix_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace dorv::platform {

namespace {

// A folder for the lock and the socket that only this user can enter:
// $XDG_RUNTIME_DIR when it is ours, else /tmp/dorv-<uid>.
std::string runtime_dir() {
  struct stat st;
  const char* x = ::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is taken only when it is a folder owned by this user with no group or other
  // permission bits.
  if (x && *x && ::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    return x;
  std::string d = "/tmp/dorv-" + std::to_string(::getuid());
  ::mkdir(d.c_str(), 0700);
  // mkdir's result is not checked; lstat decides, accepting only a real folder owned by this user,
  // and an empty string tells claim there is no private folder.
  if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0) ::chmod(d.c_str(), 0700);
  return d;
}

bool fill_address(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // The path must leave at least one zeroed byte at the end of sun_path so the name stays
  // NUL-terminated; too long a path makes claim return first.
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  return true;
}

bool write_all(int fd, const std::string& s) {
  size_t put = 0;
  while (put < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a zero or negative
    // count ends the write as failed.
    ssize_t n = ::send(fd, s.data() + put, s.size() - put, MSG_NOSIGNAL);
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side, up to a limit, waiting at most ms.
bool read_all(int fd, std::string& out, int ms, size_t limit) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return false;
    // Only end of stream counts as success: a timeout, a poll or recv error, or more than limit
    // bytes gives false.
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return false;
  }
}

}  // namespace

UnixSingleInstance::~UnixSingleInstance() {
  stop_ = true;
  // Shutting the listening socket makes the accept4 blocked in serve return with an error, so the
  // loop sees stop_; joining here keeps the thread from using listen_fd_ or post_ after they are
  // destroyed.
  if (listen_fd_) ::shutdown(listen_fd_.get(), SHUT_RDWR);
  if (server_.joinable()) server_.join();
  // The descriptors close as the members go: the socket's, then the lock's.
}

InstanceRole UnixSingleInstance::claim(const std::string& identifier, const SecondLaunch& self,
                                       std::function<void(SecondLaunch)> on_second) {
  std::string dir = runtime_dir();
  if (dir.empty()) return InstanceRole::first;  // no private folder: run alone
  std::string lock_path = dir + "/" + identifier + ".lock";
  std::string sock_path = dir + "/" + identifier + ".sock";
  sockaddr_un addr;
  if (!fill_address(addr, sock_path)) return InstanceRole::first;

  lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // The lock lasts as long as lock_fd_ stays open; LOCK_NB makes a held lock fail at once instead
  // of waiting.
  if (lock_fd_ && ::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) == 0) {
    ::unlink(sock_path.c_str());
    listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    mode_t old = ::umask(077);
    bool ok = listen_fd_ && ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listen_fd_.get(), 8) == 0;
    ::umask(old);
    // When the socket cannot be set up, this copy still counts as first and serves no hand-overs.
    if (ok) server_ = std::thread([this, cb = std::move(on_second)]() mutable { serve(std::move(cb)); });
    return InstanceRole::first;
  }

  // A copy runs already: hand the launch over, trying for about a second.
  std::string msg = nlohmann::json{{"args", self.args}, {"cwd", self.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Connect is retried every 50 ms for up to a second, covering a first copy that holds the lock
  // but has not bound its socket yet.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    posix::OwnedFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer && ::connect(peer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(peer.get(), msg);
      ::shutdown(peer.get(), SHUT_WR);
      std::string ack;
      // The reply is awaited up to a second and 16 bytes, and its content is not checked.
      if (sent) read_all(peer.get(), ack, 1000, 16);
      break;
    }
    peer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Also returned when no connection was made within the second, in which case the launch was not
  // delivered.
  return InstanceRole::handed_over;
}

void UnixSingleInstance::serve(std::function<void(SecondLaunch)> on_second) {
  while (!stop_) {
    posix::OwnedFd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      // A shut-down or closed listening socket gives EINVAL or EBADF and ends the thread; other
      // accept errors are retried.
      if (stop_ || errno == EBADF || errno == EINVAL) return;
      continue;
    }
    const int fd = peer.get();
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string msg;
    // Only a peer running as this same user is read, up to 1 MiB within two seconds; other peers
    // are closed without a reply.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        read_all(fd, msg, 2000, 1 << 20)) {
      // Parsing without exceptions yields a discarded value on bad JSON, which fails the is_object
      // check; non-string arguments are dropped below.
      auto j = nlohmann::json::parse(msg, nullptr, false);
      if (j.is_object() && j["args"].is_array() && j["cwd"].is_string()) {
        SecondLaunch launch;
        for (const auto& a : j["args"])
          if (a.is_string()) launch.args.push_back(a.get<std::string>());
        launch.cwd = j["cwd"].get<std::string>();
        // on_second runs on the thread post_ targets, not on this server thread; the ack is
        // written only after posting.
        post_([on_second, launch = std::move(launch)]() mutable { on_second(std::move(launch)); });
        write_all(fd, "ok");
      }
    }
  }
}

}  // namespace dorv::platform
