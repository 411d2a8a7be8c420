#pragma once
// The POSIX loopback sockets behind net::Loopback, and a listener on
// 127.0.0.1 (for picking a free port, and for the peers of tests).
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/loopback.h"
#include "platform/posix/owned_fd.h"

namespace dorv::net {

// A connected stream on a non-blocking descriptor: every wait is a poll
// bounded by the call's wait.
class Socket : public Connection {
 public:
  explicit Socket(int fd) : fd_(fd) {}

  Result<void> send_all(const void* data, std::size_t n, std::chrono::milliseconds wait) override;
  Result<std::size_t> receive(void* buf, std::size_t n, std::chrono::milliseconds wait) override;
  Result<ConnectionEnds> ends() const override;
  void shut_down() override;
  int fd() const { return fd_.get(); }

 private:
  platform::posix::OwnedFd fd_;
};

// Connects to 127.0.0.1:port within the time-out, as Loopback::connect.
Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// A listening TCP socket on 127.0.0.1. Port 0 lets the system pick a free
// port; port() tells which.
class Listener {
 public:
  static Result<Listener> open(std::uint16_t port, int backlog);

  std::uint16_t port() const { return port_; }
  // Waits for the next connection.
  Result<Socket> accept();

 private:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  platform::posix::OwnedFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace dorv::net
