#include "platform/linux/xdg_folders.h"

#include <glib.h>

namespace dorv::platform {

namespace {
std::optional<std::filesystem::path> special(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  if (!d || !*d) return std::nullopt;
  std::filesystem::path p(d);
  // Without a user-dirs entry GLib reports the home folder itself, and a
  // user-dirs entry may name it too ("$HOME/"): that is no such folder.
  std::filesystem::path home(g_get_home_dir());
  std::error_code ec;
  if ((p / "").lexically_normal() == (home / "").lexically_normal() || std::filesystem::equivalent(p, home, ec))
    return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> XdgFolders::home() {
  const char* h = g_get_home_dir();
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

std::optional<std::filesystem::path> XdgFolders::documents() { return special(G_USER_DIRECTORY_DOCUMENTS); }

std::optional<std::filesystem::path> XdgFolders::downloads() {
  auto d = special(G_USER_DIRECTORY_DOWNLOAD);
  if (!d) {
    auto h = home();
    if (!h) return std::nullopt;
    d = *h / "Downloads";
  }
  // Downloads are saved straight into it, so it has to exist, as it always
  // does on Windows.
  std::error_code ec;
  std::filesystem::create_directories(*d, ec);
  if (ec) return std::nullopt;
  return d;
}

std::optional<std::filesystem::path> XdgFolders::app_data(const std::string& identifier) {
  const char* d = g_get_user_data_dir();
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d) / identifier;
}

std::optional<std::filesystem::path> XdgFolders::local_app_data(const std::string& identifier) {
  return app_data(identifier);
}

}  // namespace dorv::platform
