#pragma once
// The fault-injecting HTTPS server of data/pack_server.py, on 127.0.0.1 with
// a certificate made for this test run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture.h"

namespace dorv::aiget::test {

// One certificate per test program, trusted by the clients of the tests.
struct TestCert {
  TempDir dir{"dorv-aiget-cert-"};
  stdfs::path pem = dir / "cert.pem";
  stdfs::path key = dir / "key.pem";
  std::string text;
  TestCert() {
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        key.string() + " -out " + pem.string() + " 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) text = slurp(pem);
  }
  static TestCert& once() {
    static TestCert c;
    return c;
  }
};

class PackServer {
 public:
  explicit PackServer(const stdfs::path& root) : root_(root) {
    stdfs::create_directories(root);
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string script = std::string(DORV_TEST_DATA) + "/pack_server.py";
    const auto& cert = TestCert::once();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // The system's interpreter when there is one: wrappers in PATH can
      // take a second to start.
      const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      ::execlp(python, python, script.c_str(), root.c_str(), cert.pem.c_str(), cert.key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    if (f) {
      // The whole line: the server ends with an error if its pipe closes
      // before it has written it.
      int plain = 0;
      if (std::fscanf(f, "%d %d", &port_, &plain) != 2) port_ = 0;
      std::fclose(f);
    }
  }
  ~PackServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void routes(const nlohmann::json& r) const { put(root_ / "routes.json", r.dump()); }
  // "METHOD path range" per request, in order.
  std::vector<std::string> hits() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root_ / "hits.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear_hits() const {
    std::error_code ec;
    stdfs::remove(root_ / "hits.log", ec);
  }

 private:
  stdfs::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dorv::aiget::test
