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
#include "platform/loopback.h"
#include "platform/posix/write_all.h"

namespace dorv::net {

namespace {

std::unexpected<Error> errno_fail() { return fail(os_error(errno)); }

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

void close_fd(std::intptr_t h) {
  if (h >= 0) ::close(fd_of(h));
}

}  // namespace

Socket::Socket(Socket&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close_fd(handle_);
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}
Socket::~Socket() { close_fd(handle_); }

Result<void> Socket::set_receive_timeout(std::chrono::milliseconds t) {
  auto ms = t.count() < 0 ? 0 : t.count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno_fail();
  return {};
}

Result<void> Socket::send_all(const void* data, std::size_t n) {
  // No SIGPIPE when the peer has gone: the error comes back as a value.
  const int fd = fd_of(handle_);
  return platform::posix::write_all_with(
      data, n, [fd](const char* p, std::size_t k, std::size_t) { return ::send(fd, p, k, MSG_NOSIGNAL); });
}

Result<std::size_t> Socket::receive(void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd_of(handle_), buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    return errno_fail();
  }
}

void Socket::shutdown_send() { ::shutdown(fd_of(handle_), SHUT_WR); }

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
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(kConnectTimedOutText);
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0) break;
      if (r == 0) return fail(kConnectTimedOutText);
      if (errno != EINTR) return errno_fail();
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno_fail();
    if (err != 0) return fail(os_error(err));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_fail();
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

Listener::Listener(Listener&& o) noexcept : handle_(std::exchange(o.handle_, -1)), port_(o.port_) {}
Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close_fd(handle_);
    handle_ = std::exchange(o.handle_, -1);
    port_ = o.port_;
  }
  return *this;
}
Listener::~Listener() { close_fd(handle_); }

Result<Socket> Listener::accept() {
  for (;;) {
    int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return errno_fail();
  }
}

}  // namespace dorv::net
