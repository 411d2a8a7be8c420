#pragma once
// Which sockets listen on a TCP port, and which sockets a process holds,
// told by their inode numbers in /proc.
#include <cstdint>
#include <set>

#include "base/result.h"

namespace dorv::platform::posix {

// The inodes of every TCP socket in the listening state on the port, on any
// local address, IPv4 and IPv6 (/proc/net/tcp, /proc/net/tcp6), whoever
// owns them. The system's error text when the tables cannot be read.
Result<std::set<std::uint64_t>> listening_socket_inodes(std::uint16_t port);

// The inodes of the sockets among the process's open descriptors
// (/proc/PID/fd links "socket:[INODE]").
Result<std::set<std::uint64_t>> socket_inodes_of(long pid);

}  // namespace dorv::platform::posix
