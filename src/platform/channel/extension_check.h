#pragma once
// Whether the page channel's far end, the web process extension, is the one
// the program wrote. The program hands each web process its identity (its
// version and the SHA-256 of the extension's bytes); the extension announces
// itself first of all, with the digest of the file it was loaded from and
// the identity it was handed. The first announce must come within
// kAnnounceWait of the first page load. A check that failed stays failed for
// the run: every call is refused with its text, never served another way.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

inline constexpr std::chrono::seconds kAnnounceWait{10};

class ExtensionCheck {
 public:
  enum class State { waiting, ready, failed };

  ExtensionCheck(std::string version, std::string digest) : version_(std::move(version)), digest_(std::move(digest)) {}

  // Each returns the reason when this very call made the check fail (the
  // user is to be told, once), and nothing otherwise.
  std::optional<std::string> announced(std::string_view own_digest, std::string_view given_version,
                                       std::string_view given_digest);
  // The wait after the first page load is over.
  std::optional<std::string> time_up();
  // The extension could not be put where WebKit loads it from.
  std::optional<std::string> cannot_start(const std::string& why);

  State state() const { return state_; }
  // Why it failed, a sentence about the web process extension.
  const std::string& why() const { return why_; }
  // What every page call answers once the check failed.
  std::string refusal() const { return "the page channel is unavailable: " + why_; }

 private:
  std::optional<std::string> fail(std::string why);
  std::string version_, digest_;
  State state_ = State::waiting;
  std::string why_;
};

}  // namespace dorv::platform
