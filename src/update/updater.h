#pragma once
// The updater: asks the update endpoint for the newest release, downloads an
// offered package into memory, checks its minisign signature against the
// configured key, and has the platform install it once the new program has
// shown that it starts on this machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace dorv::update {

// An update that a check offered.
struct Update {
  std::string version;  // the announced version in its usual form
  std::optional<std::string> notes;
  std::string url;
  std::string signature;         // base64 of the signature file
  platform::HeaderList headers;  // sent with the download
};

// The largest package the updater holds in memory.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

class Updater {
 public:
  // From the configuration's updater settings ("endpoints", "pubkey") and
  // the running version; fails when they cannot serve. The platform's HTTP
  // client fetches, its self-installer installs.
  static Result<Updater> build(const nlohmann::json& settings, const std::string& current_version,
                               platform::Platform& platform);

  // Nothing when the endpoint knows no newer version (or answers 204).
  Result<std::optional<Update>> check();

  // on_piece(length, announced total) for every piece; on_finish once the
  // last has arrived, before the signature check and the installation.
  Result<void> download_and_install(const Update& update,
                                    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_piece,
                                    const std::function<void()>& on_finish);

 private:
  explicit Updater(platform::Platform& p) : platform_(&p) {}
  // A GET over https only (redirects included), as the updater makes it.
  Result<void> fetch(const std::string& url, const platform::HeaderList& headers, std::chrono::seconds timeout,
                     platform::HttpSink& sink);
  std::vector<std::string> endpoints_;
  SemVer current_;
  std::string current_text_;
  MinisignKey key_;
  platform::Platform* platform_;
};

}  // namespace dorv::update
