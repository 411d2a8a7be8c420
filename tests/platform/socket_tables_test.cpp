#include "platform/posix/socket_tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/tcp_loopback.h"

namespace dorv::platform::posix {
namespace {

using namespace std::chrono_literals;

// Both ways of reading the tables find the same socket by its two ends:
// the listener's side of a connection has no inode until it is accepted,
// then that of the accepted descriptor; ends that no socket has give none.
TEST(SocketTables, FindTheSocketOfExactlyTheseEnds) {
  auto listener = net::Listener::open(0, 4);
  ASSERT_TRUE(listener);
  auto client = net::connect_loopback(listener->port(), 2s);
  ASSERT_TRUE(client) << client.error().text;
  auto ends = client->ends();
  ASSERT_TRUE(ends);
  using Reader = Result<std::optional<TcpSocketRow>> (*)(net::Endpoint, net::Endpoint);
  const std::pair<const char*, Reader> readers[] = {
      {"sock_diag", tcp_socket_row_by_diag}, {"/proc/net", tcp_socket_row_from_tables}, {"either", tcp_socket_row}};

  for (auto [name, read] : readers) {
    SCOPED_TRACE(name);
    auto waiting = read(ends->peer, ends->own);
    ASSERT_TRUE(waiting) << waiting.error().text;
    ASSERT_TRUE(*waiting);
    EXPECT_EQ((*waiting)->inode, 0u);
    EXPECT_EQ((*waiting)->state, kTcpEstablished);
    EXPECT_EQ((*waiting)->uid, ::geteuid());
  }
  auto taken = listener->accept();
  ASSERT_TRUE(taken);
  struct stat st {};
  ASSERT_EQ(::fstat(taken->fd(), &st), 0);
  for (auto [name, read] : readers) {
    SCOPED_TRACE(name);
    auto server_side = read(ends->peer, ends->own);
    ASSERT_TRUE(server_side && *server_side);
    EXPECT_EQ((*server_side)->inode, st.st_ino);
    // This side's own socket, and ends that belong to no socket.
    auto client_side = read(ends->own, ends->peer);
    ASSERT_TRUE(client_side && *client_side);
    EXPECT_NE((*client_side)->inode, 0u);
    EXPECT_NE((*client_side)->inode, st.st_ino);
    auto nobody = read(ends->peer, {ends->own.address, static_cast<std::uint16_t>(ends->own.port ^ 1)});
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(*nobody);
  }
}

}  // namespace
}  // namespace dorv::platform::posix
