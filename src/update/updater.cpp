/*
 * Finds and installs updates for the running program. build checks the settings once: a semantic
 * running version, https endpoints and a base64 minisign key. check walks the endpoints through
 * fetch and parse_release and turns a newer release into an Update. download_and_install fetches
 * that package, verifies it against the key and passes it to the self-installer with a start
 * check.
 */
#include "update/updater.h"

#include "base/call.h"
#include "base/text.h"
#include "update/http_reason.h"
#include "update/release.h"
#include "update/start_check.h"

namespace dorv::update {

namespace {

// A release description is small; anything longer is no description.
constexpr std::size_t kMaxDescriptionBytes = 4u << 20;

// Hands the client's answer to two callbacks.
class CallbackSink : public platform::HttpSink {
 public:
  CallbackSink(std::function<bool(const platform::HttpHead&)> on_head,
               std::function<bool(std::span<const std::uint8_t>)> on_piece)
      : on_head_(std::move(on_head)), on_piece_(std::move(on_piece)) {}
  // Each callback's answer goes back to the client unchanged; the updater's callbacks answer false
  // when they refuse more data.
  bool begin(const platform::HttpHead& head) override { return on_head_(head); }
  bool piece(const std::uint8_t* data, std::size_t n) override { return on_piece_({data, n}); }

 private:
  std::function<bool(const platform::HttpHead&)> on_head_;
  std::function<bool(std::span<const std::uint8_t>)> on_piece_;
};

}  // namespace

Result<void> Updater::fetch(const std::string& url, const platform::HeaderList& headers, std::chrono::seconds timeout,
                            platform::HttpSink& sink) {
  platform::HttpSettings s;
  s.https_only = true;
  s.user_agent = "dorv-desktop";
  s.headers = headers;
  s.connect_timeout = std::chrono::seconds(30);
  s.total_timeout = timeout;  // 0: no limit
  // A transfer that moves nothing for two minutes fails.
  s.read_timeout = std::chrono::seconds(120);
  // libcurl's own default piece size, which the updater's progress counts.
  s.piece_bytes = 16 * 1024;
  // A client of its own per request: the updater's requests are few, and
  // each one's time-outs and headers are its own.
  auto client = platform_->http_client(s);
  if (!client) return fail("the HTTP client could not be set up");
  return (*client)->get(url, std::nullopt, sink);
}

Result<Updater> Updater::build(const nlohmann::json& settings, const std::string& current_version,
                               platform::Platform& platform) {
  Updater u(platform);
  auto current = parse_semver(current_version);
  if (!current) return fail("the running version is not a semantic version");
  u.current_ = *current;
  u.current_text_ = semver_text(*current);
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return fail("the updater has no endpoints");
  for (const auto& e : *endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://"))
      return fail("an update endpoint is not an https address");
    u.endpoints_.push_back(e.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return fail("the updater has no public key");
  auto key_file = base64_decode(pubkey->get<std::string>());
  if (!key_file) return fail("the updater's public key is not base64");
  TRY(key, parse_minisign_key(*key_file));
  u.key_ = *key;
  return u;
}

// Endpoints are tried in order. A failed request, an over-long body, a non-2xx status or an
// unreadable description moves on to the next, keeping only the latest reason. A 204, a version
// not newer, a missing package or an offer ends the search. Example: with two endpoints, a 503 and
// then the body "[]" fails with "the release description is not a JSON object".
Result<std::optional<Update>> Updater::check() {
  const std::string platform_key = std::string(update_target()) + "-" + std::string(update_arch());
  std::string last = "no update endpoint answered";
  for (const auto& tmpl : endpoints_) {
    const std::string url = fill_endpoint(tmpl, update_target(), update_arch(), current_text_);
    // Stays 0 if no head arrives, which then lands in the non-2xx branch.
    int status = 0;
    std::string body;
    bool too_long = false;
    CallbackSink sink(
        [&](const platform::HttpHead& r) {
          status = r.status;
          return true;
        },
        [&](std::span<const std::uint8_t> piece) {
          // Refuses the piece that would pass the limit instead of appending it; too_long tells
          // this apart from other failures.
          if (body.size() + piece.size() > kMaxDescriptionBytes) {
            too_long = true;
            return false;
          }
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return true;
        });
    auto sent = fetch(url, {{"Accept", "application/json"}}, std::chrono::seconds(60), sink);
    if (!sent) {
      last = sent.error().text;
      continue;  // the next endpoint may answer
    }
    if (too_long) {
      last = "the release description is too long";
      continue;
    }
    if (status == 204) return std::optional<Update>();
    if (status < 200 || status > 299) {
      last = "the update endpoint answered " + std::to_string(status) + " " + std::string(http_reason(status));
      continue;
    }
    auto release = parse_release(body, platform_key);
    if (!release) {
      last = release.error().text;
      continue;
    }
    // Only a newer version is offered, never the same or an older one.
    if (compare(release->version, current_) <= 0) return std::optional<Update>();
    // Ends the search without trying later endpoints, unlike the failures above.
    if (!release->package) return fail("the release has no package for " + platform_key);
    Update u;
    // Normalized text, which is also what the started program must print for check_it_starts to
    // pass.
    u.version = semver_text(release->version);
    u.notes = release->notes;
    u.url = release->package->url;
    u.signature = release->package->signature;
    return std::optional<Update>(std::move(u));
  }
  return fail(last);
}

Result<void> Updater::download_and_install(
    const Update& update, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_piece,
    const std::function<void()>& on_finish) {
  platform::HeaderList headers = update.headers;
  bool has_accept = false;
  // Header names compare case-insensitively, so a caller's "accept" counts and no second Accept is
  // added.
  for (const auto& [k, v] : headers) has_accept = has_accept || ascii_lower(k) == "accept";
  if (!has_accept) headers.emplace_back("Accept", "application/octet-stream");

  std::optional<std::string> failed;
  std::optional<std::uint64_t> total;
  std::vector<std::uint8_t> package;
  CallbackSink sink(
      [&](const platform::HttpHead& r) {
        if (r.status < 200 || r.status > 299) {
          failed = "`Download request failed with status: " + std::to_string(r.status) + " " +
                   std::string(http_reason(r.status)) + "`";
          return false;
        }
        const std::string* length = r.find("Content-Length");
        total = header_number(length ? std::optional<std::string>(*length) : std::nullopt);
        // An announced length over the limit fails before any body arrives; without one, only the
        // running size check below enforces the limit.
        if (total && *total > kMaxPackageBytes) {
          failed = "the update package is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
          return false;
        }
        if (total) package.reserve(static_cast<std::size_t>(*total));
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        // Reported before the size check, so the progress count includes a piece that is then
        // refused.
        on_piece(piece.size(), total);
        if (package.size() + piece.size() > kMaxPackageBytes) {
          failed = "the update package is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
          return false;
        }
        package.insert(package.end(), piece.begin(), piece.end());
        return true;
      });
  auto sent = fetch(update.url, headers, std::chrono::seconds(0), sink);
  // Tested before sent, so the callback's reason takes the place of the client's error for the
  // abandoned transfer.
  if (failed) return fail(*failed);
  if (!sent) return fail(sent.error());
  on_finish();

  auto signature = base64_decode(update.signature);
  if (!signature) return fail("the update's signature is not base64");
  // The signature is the base64 of the whole signature file, checked against the package bytes
  // exactly as received.
  TRY(verified, minisign_verify(key_, *signature, package));
  // The new program must start on this machine before it replaces the
  // running one.
  return platform_->self_installer().install(package, [this, &update](const std::filesystem::path& program) {
    return check_it_starts(platform_->processes(), program, update.version);
  });
}

}  // namespace dorv::update
