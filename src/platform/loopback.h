#pragma once
// TCP on the loopback interface: a listener on 127.0.0.1 and connections to
// it. Used to pick a free port for the local AI engine and to talk to it.
// What each system does here: the README's "Windows and Linux" table.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace dorv::net {

// The text of a connection that was not established in time.
inline constexpr const char* kConnectTimedOutText = "connection timed out";

// One connected TCP stream. Closed when released. Not shared between threads.
class Socket {
 public:
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  ~Socket();

  // Bounds each single wait of receive(); zero waits without end.
  Result<void> set_receive_timeout(std::chrono::milliseconds t);
  // Sends every byte, repeating after interruptions.
  Result<void> send_all(const void* data, std::size_t n);
  // Up to n bytes; 0 when the peer has shut the connection down in order.
  // An interrupted receive is repeated; a time-out is an error.
  Result<std::size_t> receive(void* buf, std::size_t n);
  // No more sending from this side (the peer reads the end of the stream).
  void shutdown_send();

 private:
  friend class Listener;
  friend Result<Socket> connect_loopback(std::uint16_t, std::chrono::milliseconds);
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor on Linux, a SOCKET on Windows
};

// Connects to 127.0.0.1:port, waiting at most the time-out for the
// connection to be established (kConnectTimedOutText after it); a refused
// or failed connection gives the system's error text.
Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// A listening TCP socket on 127.0.0.1. Port 0 lets the system pick a free
// port; port() tells which.
class Listener {
 public:
  static Result<Listener> open(std::uint16_t port, int backlog);
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  ~Listener();

  std::uint16_t port() const { return port_; }
  // Waits for the next connection.
  Result<Socket> accept();

 private:
  Listener(std::intptr_t handle, std::uint16_t port) : handle_(handle), port_(port) {}
  std::intptr_t handle_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace dorv::net
