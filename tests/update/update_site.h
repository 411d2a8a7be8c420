/*
 * Test helpers that shell out to minisign, openssl and python3. Keys makes a key pair in its
 * folder and signs files with it. UpdateSite makes a self-signed certificate for localhost and
 * starts update_server.py in the background. It then works with the server only through files in
 * its folder: the routes.json it writes, the requests.log it reads, and the port and pid files the
 * launch command fills.
 */
#pragma once
// Test helpers: a minisign key pair made by the real minisign, signatures of
// files, and an update endpoint over https on 127.0.0.1 (update_server.py).
#include <openssl/evp.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/concat.h"

namespace dorv::update::testing {

namespace stdfs = std::filesystem;

inline std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const stdfs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// The buffer is sized 4 * ceil(n / 3); for example, 5 bytes give 8 characters. EVP_EncodeBlock
// inserts no line breaks and returns the encoded length, which the string is trimmed to.
inline std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A nonzero status from the shell throws, and the message carries the whole command.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes make the shell take each path as one word, even when it contains spaces.
inline std::string quoted(const stdfs::path& p) { return concat("'", p.string(), "'"); }

// A key pair in its own folder; pubkey is the configuration's form (the
// base64 of the public key file).
struct Keys {
  stdfs::path dir;
  std::string pubkey;

  explicit Keys(stdfs::path folder) : dir(std::move(folder)) {
    stdfs::create_directories(dir);
    // -G makes the pair, -f overwrites an earlier one and -W leaves the secret key without a
    // password, so no prompt blocks the test.
    run("minisign -G -f -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") + " >/dev/null");
    pubkey = base64(read_text(dir / "key.pub"));
  }
  // The base64 of the signature file, as a release description holds it.
  std::string sign(const stdfs::path& file, bool legacy = false, const std::string& comment = "timestamp:1") const {
    stdfs::path sig = file.string() + ".minisig";
    // -l asks for a legacy signature and -t sets the trusted comment. The .minisig file is written
    // next to the signed file and overwritten on each call.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir / "key.sec") + " -m " + quoted(file) +
        " -x " + quoted(sig) + " -t '" + comment + "' >/dev/null");
    return base64(read_text(sig));
  }
};

class UpdateSite {
 public:
  stdfs::path dir;
  int port = 0;
  std::string cert_pem;

  explicit UpdateSite(stdfs::path folder) : dir(std::move(folder)) {
    stdfs::create_directories(dir);
    // The certificate is an EC P-256 one valid for two days, naming both localhost and 127.0.0.1.
    // Its PEM is kept in cert_pem for the client to trust.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        quoted(dir / "site.key") + " -out " + quoted(dir / "site.pem") + " 2>/dev/null");
    cert_pem = read_text(dir / "site.pem");
    // An empty routes.json exists before the server is launched.
    routes(nlohmann::json::object());
    // The server gets the certificate, key, folder and this process's pid. Its stdout and stderr
    // go to the port file, and `&` with `$!` backgrounds it and stores its pid.
    run("python3 " + quoted(stdfs::path(DORV_TEST_DATA).parent_path() / "update_server.py") + " " +
        quoted(dir / "site.pem") + " " + quoted(dir / "site.key") + " " + quoted(dir) + " " +
        std::to_string(::getpid()) + " > " + quoted(dir / "port") + " 2>&1 & echo $! > " + quoted(dir / "pid"));
    // The file is polled every 25 ms for at most 1200 rounds (30 s). A port counts only once the
    // text ends in a newline, so a half-written number is never read.
    for (int i = 0; i < 1200 && port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::string text = read_text(dir / "port");
      if (!text.empty() && text.back() == '\n') port = std::atoi(text.c_str());
    }
    if (port == 0) throw std::runtime_error("the update server did not start: " + read_text(dir / "port"));
  }
  ~UpdateSite() {
    // With no pid file, atoi gives 0 and nothing is killed. remove_all reports failure through ec,
    // so the destructor never throws.
    int pid = std::atoi(read_text(dir / "pid").c_str());
    if (pid > 0) ::kill(pid, SIGTERM);
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
  void routes(const nlohmann::json& r) {
    // Writing a temporary file and renaming it means routes.json is only ever seen whole. Removing
    // the log makes requests() show only the requests made after this routing.
    write_text(dir / "routes.json.tmp", r.dump());
    stdfs::rename(dir / "routes.json.tmp", dir / "routes.json");
    stdfs::remove(dir / "requests.log");
  }
  std::vector<nlohmann::json> requests() const {
    // Each log line is one JSON object, and blank lines are skipped. A missing log reads as an
    // empty string, which gives no requests.
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(dir / "requests.log"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

}  // namespace dorv::update::testing
