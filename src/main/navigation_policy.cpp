#include "main/navigation_policy.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/text.h"

namespace dorv {
namespace {

constexpr std::string_view MICROSOFT_SIGN_IN_HOST = "login.microsoftonline.com";
constexpr std::string_view GOOGLE_SIGN_IN_HOST = "accounts.google.com";
constexpr std::string_view DOWNLOAD_FALLBACK_NAME = "DORV-download";

// The host is the entry or lies below it ("a.b.entry"); "xentry" does not
// count. An empty entry (a deployment value left unset) admits nothing:
// otherwise its suffix "." would admit every host written with a trailing
// dot.
bool host_within(std::string_view host, std::string_view entry) {
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

// Schemes whose addresses name a file or folder on this machine or on the
// network. The system's handler would open them, and on Windows open means
// run: a page must never reach a local or shared file that way.
constexpr std::array<std::string_view, 15> FILE_SCHEMES = {"file",   "smb",     "cifs",      "nfs",    "afp",
                                                           "sftp",   "ftp",     "ftps",      "dav",    "davs",
                                                           "webdav", "webdavs", "search-ms", "search", "shell"};

void hand_to_system(App& app, const platform::Url& url) {
  if (names_a_file(url, app.platform().opener())) return;
  // The page gets no answer either way, so a failure changes nothing.
  (void)app.platform().opener().open_url(url.text);
}

}  // namespace

std::array<std::string_view, 5> ALLOWED_HOSTS(const Config& config) {
  return {config.site_host, config.hosting_host, config.backend_domain, MICROSOFT_SIGN_IN_HOST, GOOGLE_SIGN_IN_HOST};
}

bool is_allowed_url(const Config& config, const platform::Url& url) {
  if (url.scheme == "https") {
    for (std::string_view entry : ALLOWED_HOSTS(config)) {
      if (host_within(url.host, entry)) return true;
    }
    return false;
  }
  return url.scheme == "about" || url.scheme == "blob" || url.scheme == "data";
}

bool names_a_file(const platform::Url& url, const platform::Opener& opener) {
  std::string scheme = ascii_lower(url.scheme);
  // A one-letter scheme is a drive letter: "C:/Users/x/run.exe".
  if (scheme.size() == 1) return true;
  if (std::find(FILE_SCHEMES.begin(), FILE_SCHEMES.end(), scheme) != FILE_SCHEMES.end()) return true;
  // A virtual file system may read web addresses too; the system's handler
  // gives those to the browser.
  if (scheme == "http" || scheme == "https") return false;
  auto vfs = opener.file_schemes();
  return std::find(vfs.begin(), vfs.end(), scheme) != vfs.end();
}

bool on_main_navigation(App& app, const platform::Url& url, platform::Starter starter) {
  if (url.scheme == "https" || is_allowed_url(app.config(), url)) return true;
  if (starter == platform::Starter::main_document) hand_to_system(app, url);
  return false;
}

platform::NewWindow on_main_new_window(App& app, const platform::Url& url, platform::Starter starter) {
  if (is_allowed_url(app.config(), url)) return platform::NewWindow::allow;
  if (starter == platform::Starter::main_document) hand_to_system(app, url);
  return platform::NewWindow::deny;
}

void on_main_download(App& app, platform::DownloadRequest& request) {
  auto downloads = app.platform().folders().downloads();
  if (!downloads) return;
  // Only the last component is kept, so a proposed path never leads out of
  // the Downloads folder; "." and ".." are no file names and would name the
  // folder itself or its parent.
  std::filesystem::path name = request.destination.filename();
  if (name.empty() || name == "." || name == "..") name = DOWNLOAD_FALLBACK_NAME;
  request.destination = *downloads / name;
}

}  // namespace dorv
