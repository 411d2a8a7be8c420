/*
 * Finds sockets by inode number in /proc. listening_socket_inodes scans the IPv4 and IPv6 TCP
 * tables for rows in the listening state whose local port matches. socket_inodes_of reads the
 * process's descriptor links and keeps those that name a socket. Rows or links that do not parse
 * are skipped rather than failing the whole call.
 */
#include "platform/posix/listening_sockets.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/os_error.h"

namespace dorv::platform::posix {

namespace {

constexpr std::string_view kListenState = "0A";  // TCP_LISTEN in the tables' hexadecimal

template <class T>
bool parse_number(std::string_view text, T& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The whole text must be a number: "1F90x" fails even though "1F90" parses.
  return ec == std::errc{} && end == text.data() + text.size();
}

// Adds the listening inodes on the port from one table. A missing table
// (no IPv6 in this system) adds nothing.
Result<void> add_from_table(const char* table, std::uint16_t port, std::set<std::uint64_t>& out) {
  std::ifstream in(table);
  if (!in) {
    if (errno == ENOENT) return {};
    return fail(os_error(errno));
  }
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // A row with fewer than ten fields is skipped.
    if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != kListenState) continue;
    // The port follows the last colon. "0100007F:1F90" gives 0x1F90 = 8080.
    auto colon = local.rfind(':');
    unsigned local_port = 0;
    if (colon == std::string::npos || !parse_number(std::string_view(local).substr(colon + 1), local_port, 16))
      continue;
    std::uint64_t number = 0;
    if (local_port == port && parse_number(inode, number, 10)) out.insert(number);
  }
  // bad() marks a failed read; reaching the end of the table is not an error.
  if (in.bad()) return fail(os_error(EIO));
  return {};
}

}  // namespace

Result<std::set<std::uint64_t>> listening_socket_inodes(std::uint16_t port) {
  std::set<std::uint64_t> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto ok = add_from_table(table, port, out); !ok) return fail(ok.error());
  return out;
}

Result<std::set<std::uint64_t>> socket_inodes_of(long pid) {
  std::set<std::uint64_t> out;
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return fail(os_error(ec));
  for (; fds != std::filesystem::directory_iterator(); fds.increment(ec)) {
    if (ec) return fail(os_error(ec));
    auto target = std::filesystem::read_symlink(fds->path(), ec);
    // A descriptor closed between listing and reading its link is skipped.
    if (ec) continue;  // closed meanwhile
    std::string_view t = target.native();
    constexpr std::string_view kPrefix = "socket:[";
    if (!t.starts_with(kPrefix) || !t.ends_with(']')) continue;
    std::uint64_t number = 0;
    // "socket:[12345]" gives 12345: the prefix and the closing bracket are cut off.
    if (parse_number(t.substr(kPrefix.size(), t.size() - kPrefix.size() - 1), number, 10)) out.insert(number);
  }
  // The last increment may fail after the loop test has ended the walk.
  if (ec) return fail(os_error(ec));
  return out;
}

}  // namespace dorv::platform::posix
