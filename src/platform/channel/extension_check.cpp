/*
 * Tracks whether the web process extension has proved itself. announced moves the check from
 * waiting to ready on a full match. A mismatch, a timeout or a start failure goes through fail,
 * which makes the state failed for the rest of the run and returns the reason only the first time.
 */
#include "platform/channel/extension_check.h"

namespace dorv::platform {

namespace {

std::string_view short_digest(std::string_view d) { return d.substr(0, 12); }

}  // namespace

std::optional<std::string> ExtensionCheck::fail(std::string why) {
  // A later failure returns nothing, so the user is told once and why_ keeps the first reason.
  if (state_ == State::failed) return std::nullopt;
  state_ = State::failed;
  why_ = std::move(why);
  return why_;
}

std::optional<std::string> ExtensionCheck::announced(std::string_view own_digest, std::string_view given_version,
                                                     std::string_view given_digest) {
  // All three must equal the program's own values: the digest of the file and the identity it was
  // handed. A matching announce after ready or after failed changes nothing.
  if (own_digest == digest_ && given_digest == digest_ && given_version == version_) {
    if (state_ == State::waiting) state_ = State::ready;
    return std::nullopt;
  }
  // Digests by their first digits: enough to tell two apart.
  std::string own = own_digest.empty() ? std::string("unreadable") : std::string(short_digest(own_digest));
  return fail("the web process extension does not match the program (the extension is " + own + " and was handed " +
              std::string(given_version) + " " + std::string(short_digest(given_digest)) + "; the program is " +
              version_ + " " + std::string(short_digest(digest_)) + ")");
}

std::optional<std::string> ExtensionCheck::time_up() {
  // Once the check is ready or failed, the end of the wait does nothing.
  if (state_ != State::waiting) return std::nullopt;
  return fail("the web process extension did not announce itself within " + std::to_string(kAnnounceWait.count()) +
              " seconds of the first page load");
}

std::optional<std::string> ExtensionCheck::cannot_start(const std::string& why) {
  // This fails even when an announce has already made the check ready.
  return fail("the web process extension could not be written: " + why);
}

}  // namespace dorv::platform
