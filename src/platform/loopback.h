#pragma once
// TCP on the loopback interface: a free port for the local AI engine and
// connections to 127.0.0.1 to talk to it. Every wait is bounded by the
// caller, so a peer that drips or never reads holds nobody past a deadline.
// What each system does here: the README's "Windows and Linux" table.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace dorv::net {

// The text of a connection that was not established in time.
inline constexpr const char* kConnectTimedOutText = "connection timed out";

// An IPv4 address and a port, both in host byte order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A connection's two ends as its own side sees them.
struct ConnectionEnds {
  Endpoint own;
  Endpoint peer;
};

// One connected TCP stream. Closed when released. Used by one thread, except
// shut_down, which any thread may call while the stream is alive. A send or
// receive that cannot go on within its wait fails with the system's
// time-out text.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends every byte, repeating after interruptions; each wait for room to
  // send is at most the wait, so a peer that reads slowly but steadily is
  // served and one that stops reading is given up on.
  virtual Result<void> send_all(const void* data, std::size_t n, std::chrono::milliseconds wait) = 0;
  // Up to n bytes, waiting at most the wait for the first; 0 when the peer
  // has shut the connection down in order. An interrupted receive is
  // repeated.
  virtual Result<std::size_t> receive(void* buf, std::size_t n, std::chrono::milliseconds wait) = 0;
  // The addresses of both ends, for telling who holds the other one.
  virtual Result<ConnectionEnds> ends() const = 0;
  // Ends the stream in both directions: a send or receive waiting on another
  // thread returns at once, and later ones fail or read the end.
  virtual void shut_down() = 0;
};

class Loopback {
 public:
  virtual ~Loopback() = default;
  // A port that was free a moment ago: a listener on 127.0.0.1 port 0
  // (backlog 128) opened and closed again. Another process may take it
  // meanwhile; whoever then listens on it must be checked.
  virtual Result<std::uint16_t> free_port() = 0;
  // Connects to 127.0.0.1:port, waiting at most the time-out for the
  // connection to be established (kConnectTimedOutText after it); a refused
  // or failed connection gives the system's error text.
  virtual Result<std::unique_ptr<Connection>> connect(std::uint16_t port, std::chrono::milliseconds timeout) = 0;
};

// The system's loopback sockets.
Loopback& system_loopback();

// What a wait on a connection gives when its time has passed: the system's
// socket time-out error.
Error wait_passed();

}  // namespace dorv::net
