#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "base/text.h"

namespace dorv::platform {

namespace {

Result<void> launch_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "cannot open";
    g_clear_error(&err);
    return fail(text);
  }
  return {};
}

std::string file_uri(const std::filesystem::path& p) {
  char* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = u ? u : "";
  g_free(u);
  return out;
}

// Asks a file manager that implements org.freedesktop.FileManager1 to show
// the file selected.
bool show_items(const std::string& uri) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
      &err);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(r);
  return true;
}

}  // namespace

bool GioOpener::record(const char* what, const std::string& target) {
  if (!record_to_) return false;
  std::lock_guard lk(m_);
  std::ofstream out(*record_to_, std::ios::app);
  out << nlohmann::json{{"what", what}, {"target", target}}.dump() << "\n";
  return true;
}

Result<void> GioOpener::open_url(const std::string& url) {
  if (record("url", url)) return {};
  return launch_uri(url);
}

Result<void> GioOpener::open_folder(const std::filesystem::path& folder) {
  if (record("folder", path_text(folder))) return {};
  return launch_uri(file_uri(folder));
}

Result<void> GioOpener::reveal(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return fail(os_error_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  if (record("reveal", path_text(file))) return {};
  if (show_items(file_uri(file))) return {};
  return launch_uri(file_uri(file.parent_path()));
}

}  // namespace dorv::platform
