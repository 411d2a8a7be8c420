// POSIX side of the loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/tcp_loopback.h"

namespace dorv::net {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<Error> errno_fail() { return fail(os_error(errno)); }

std::unexpected<Error> timed_out() { return fail(wait_passed()); }

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits until the descriptor is ready for the events or the deadline has
// passed: 1 ready, 0 passed, -1 with errno set.
int wait_until(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    int r = ::poll(&p, 1, left.count() > 60'000 ? 60'000 : static_cast<int>(left.count()));
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

class SystemLoopback : public Loopback {
 public:
  Result<std::uint16_t> free_port() override {
    auto l = Listener::open(0, 128);
    if (!l) return fail(l.error());
    return l->port();
  }
  Result<std::unique_ptr<Connection>> connect(std::uint16_t port, std::chrono::milliseconds timeout) override {
    auto s = connect_loopback(port, timeout);
    if (!s) return fail(s.error());
    return std::make_unique<Socket>(std::move(*s));
  }
};

}  // namespace

Loopback& system_loopback() {
  static SystemLoopback l;
  return l;
}

// What a socket's receive time-out gives on this system.
Error wait_passed() { return os_error(EAGAIN); }

Result<void> Socket::send_all(const void* data, std::size_t n, std::chrono::milliseconds wait) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    // No SIGPIPE when the peer has gone: the error comes back as a value.
    ssize_t r = ::send(fd_.get(), p + done, n - done, MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno_fail();
    // Each wait for room is bounded on its own: the peer that reads goes on.
    int ready = wait_until(fd_.get(), POLLOUT, Clock::now() + wait);
    if (ready < 0) return errno_fail();
    if (ready == 0) return timed_out();
  }
  return {};
}

Result<std::size_t> Socket::receive(void* buf, std::size_t n, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    ssize_t r = ::recv(fd_.get(), buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno_fail();
    int ready = wait_until(fd_.get(), POLLIN, deadline);
    if (ready < 0) return errno_fail();
    if (ready == 0) return timed_out();
  }
}

Result<ConnectionEnds> Socket::ends() const {
  sockaddr_in own{}, peer{};
  socklen_t own_len = sizeof own, peer_len = sizeof peer;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&own), &own_len) != 0) return errno_fail();
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return errno_fail();
  if (own.sin_family != AF_INET || peer.sin_family != AF_INET) return fail(os_error(EAFNOSUPPORT));
  return ConnectionEnds{{ntohl(own.sin_addr.s_addr), ntohs(own.sin_port)},
                        {ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)}};
}

// The descriptor stays open: only its owner closes it, so another thread's
// poll on it wakes instead of watching a number the system may hand out
// again.
void Socket::shut_down() { ::shutdown(fd_.get(), SHUT_RDWR); }

Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno_fail();
  Socket s(fd);
  // Requests go out as a head and a body; neither waits for the other's ack.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return errno_fail();
    int ready = wait_until(fd, POLLOUT, Clock::now() + timeout);
    if (ready < 0) return errno_fail();
    if (ready == 0) return fail(kConnectTimedOutText);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno_fail();
    if (err != 0) return fail(os_error(err));
  }
  return s;
}

Result<Listener> Listener::open(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_fail();
  Listener l(fd, 0);
  sockaddr_in a = loopback_address(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return errno_fail();
  if (::listen(fd, backlog) != 0) return errno_fail();
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno_fail();
  l.port_ = ntohs(a.sin_port);
  return l;
}

Result<Socket> Listener::accept() {
  for (;;) {
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return errno_fail();
  }
}

}  // namespace dorv::net
