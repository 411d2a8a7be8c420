#pragma once
// Another program's listening socket on a loopback address, as a local user
// could bind it: on 127.0.0.1, another address of the loopback network, or
// [::1] for IPv6 only. It may take its connections and keep what they
// carry, so a test can tell whether anything reached it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorv::ai::testing {

class OtherListener {
 public:
  // Port 0 lets the system pick one. `ok()` says whether it listens.
  OtherListener(const char* address, std::uint16_t port, bool takes_connections) {
    const bool six = std::string(address).find(':') != std::string::npos;
    fd_ = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // As a squatter would: a port whose old connections still linger is
    // taken all the same.
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t len;
    if (six) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &a6->sin6_addr);
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      ::inet_pton(AF_INET, address, &a4->sin_addr);
      len = sizeof *a4;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0) return;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    port_ = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (takes_connections) taker_ = std::thread([this] { take(); });
  }
  ~OtherListener() {
    // Wakes the accept below.
    ::shutdown(fd_, SHUT_RDWR);
    if (taker_.joinable()) taker_.join();
    ::close(fd_);
  }
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // What each connection taken so far carried until it closed.
  std::vector<std::string> received() {
    std::lock_guard lk(m_);
    return received_;
  }

 private:
  void take() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // Up to 5 s for the connection to close: the program closes its own.
      pollfd p{c, POLLIN, 0};
      while (::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      ::close(c);
      std::lock_guard lk(m_);
      received_.push_back(got);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread taker_;
  std::mutex m_;
  std::vector<std::string> received_;
};

}  // namespace dorv::ai::testing
