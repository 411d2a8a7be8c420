#include "platform/posix/socket_tables.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/os_error.h"
#include "platform/posix/owned_fd.h"

namespace dorv::platform::posix {

namespace {

template <class T>
bool parse_number(std::string_view text, T& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Whether a diag socket id names exactly these ends; an IPv6 socket that
// serves IPv4 holds the IPv4 addresses mapped (::ffff:a.b.c.d).
bool same_ends(const inet_diag_msg& m, net::Endpoint local, net::Endpoint remote) {
  auto address_is = [&m](const __be32* words, std::uint32_t address) {
    if (m.idiag_family == AF_INET) return words[0] == htonl(address);
    return m.idiag_family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
           words[3] == htonl(address);
  };
  return m.id.idiag_sport == htons(local.port) && m.id.idiag_dport == htons(remote.port) &&
         address_is(m.id.idiag_src, local.address) && address_is(m.id.idiag_dst, remote.address);
}

// An address as the tables print it: the bytes in network order, read as
// this machine's 32-bit words, in capital hexadecimal; the port after a
// colon.
std::string table_address(std::uint32_t address, std::uint16_t port, bool six) {
  char text[64];
  const std::uint32_t word = htonl(address);
  if (six)
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u, static_cast<unsigned>(htonl(0xffff)),
                  static_cast<unsigned>(word), port);
  else
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(word), port);
  return text;
}

// The row of one table with exactly these ends. A missing table (no IPv6
// in this system) holds none.
Result<std::optional<TcpSocketRow>> row_of_table(const char* table, net::Endpoint local, net::Endpoint remote,
                                                 bool six) {
  std::ifstream in(table);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    return fail(os_error(errno));
  }
  const std::string want_local = table_address(local.address, local.port, six);
  const std::string want_remote = table_address(remote.address, remote.port, six);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream words(line);
    std::string slot, own, peer, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(words >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (own != want_local || peer != want_remote) continue;
    TcpSocketRow row;
    if (!parse_number(state, row.state, 16) || !parse_number(uid, row.uid, 10) || !parse_number(inode, row.inode, 10))
      return fail(os_error(EIO));
    return row;
  }
  if (in.bad()) return fail(os_error(EIO));
  return std::nullopt;
}

}  // namespace

Result<std::optional<TcpSocketRow>> tcp_socket_row_by_diag(net::Endpoint local, net::Endpoint remote) {
  OwnedFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return fail(os_error(errno));
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;  // no dump: the one socket of these ends
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = htons(local.port);
  ask.req.id.idiag_dport = htons(remote.port);
  ask.req.id.idiag_src[0] = htonl(local.address);
  ask.req.id.idiag_dst[0] = htonl(remote.address);
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return fail(os_error(errno));
  // The system answers within the send: nothing to wait for.
  alignas(nlmsghdr) char answer[8192];
  ssize_t got;
  do got = ::recv(nl.get(), answer, sizeof answer, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < 0) return fail(os_error(errno));
  auto left = static_cast<unsigned>(got);
  for (auto* m = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
    if (m->nlmsg_type == NLMSG_ERROR) {
      if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return fail(os_error(EIO));
      int e = -static_cast<const nlmsgerr*>(NLMSG_DATA(m))->error;
      if (e == ENOENT) return std::nullopt;
      return fail(os_error(e));
    }
    if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY || m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto& row = *static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
    // Without a socket of exactly these ends the system names the listener
    // that a packet to them would reach: that is no answer.
    if (!same_ends(row, local, remote)) return std::nullopt;
    return TcpSocketRow{row.idiag_state, row.idiag_uid, row.idiag_inode};
  }
  return fail(os_error(EIO));
}

Result<std::optional<TcpSocketRow>> tcp_socket_row_from_tables(net::Endpoint local, net::Endpoint remote) {
  auto row = row_of_table("/proc/net/tcp", local, remote, false);
  if (!row || *row) return row;
  return row_of_table("/proc/net/tcp6", local, remote, true);
}

Result<std::optional<TcpSocketRow>> tcp_socket_row(net::Endpoint local, net::Endpoint remote) {
  auto row = tcp_socket_row_by_diag(local, remote);
  if (row && *row) return row;
  return tcp_socket_row_from_tables(local, remote);
}

Result<bool> holds_socket(long pid, std::uint64_t inode) {
  // Read with the system calls themselves: every chat asks this, and the
  // engine holds few descriptors.
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error(errno));
  char want[32];
  const int want_len = std::snprintf(want, sizeof want, "socket:[%llu]", static_cast<unsigned long long>(inode));
  alignas(8) char entries[4096];
  for (;;) {
    ssize_t got = ::getdents64(dir.get(), entries, sizeof entries);
    if (got < 0) return fail(os_error(errno));
    if (got == 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.') continue;
      char link[64];
      ssize_t n = ::readlinkat(dir.get(), e->d_name, link, sizeof link);
      if (n == want_len && std::memcmp(link, want, static_cast<std::size_t>(n)) == 0) return true;
    }
  }
}

}  // namespace dorv::platform::posix
