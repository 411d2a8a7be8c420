#pragma once
// The system's tables of TCP sockets, read for one socket by its exact pair
// of addresses, and the sockets a process holds.
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "platform/loopback.h"

namespace dorv::platform::posix {

// One TCP socket as the system's tables show it.
struct TcpSocketRow {
  int state = 0;            // the system's TCP state number (1 established, 8 close-wait, ...)
  std::uint32_t uid = 0;    // its owner: for a socket not yet accepted, the listener's
  std::uint64_t inode = 0;  // 0 while no descriptor refers to it: not accepted yet, or closed
};

inline constexpr int kTcpEstablished = 1;
inline constexpr int kTcpCloseWait = 8;

// The TCP socket whose own end is `local` and whose peer is `remote` (an
// IPv4 socket, or an IPv6 one that serves IPv4); none when there is no such
// socket. One exact request to sock_diag; where that finds nothing or
// cannot be asked, the tables in /proc/net decide.
Result<std::optional<TcpSocketRow>> tcp_socket_row(net::Endpoint local, net::Endpoint remote);

// The two ways on their own. sock_diag answers none also where it cannot
// look (no TCP module); its other refusals are errors.
Result<std::optional<TcpSocketRow>> tcp_socket_row_by_diag(net::Endpoint local, net::Endpoint remote);
Result<std::optional<TcpSocketRow>> tcp_socket_row_from_tables(net::Endpoint local, net::Endpoint remote);

// Whether one of the process's open descriptors refers to the socket with
// this inode (/proc/PID/fd links "socket:[INODE]").
Result<bool> holds_socket(long pid, std::uint64_t inode);

}  // namespace dorv::platform::posix
