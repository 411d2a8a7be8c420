#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "base/text.h"

namespace dorv::platform {

namespace {

// The schemes of GVfs's usual back ends (its mount files), refused even
// while GVfs is not installed or not running: it may be by the time the
// address reaches the handler.
constexpr const char* GVFS_SCHEMES[] = {
    "admin",   "afc",    "afp",      "archive", "burn",  "cdda",         "computer", "dav",       "davs", "dav+sd",
    "davs+sd", "dns-sd", "ftp",      "ftps",    "ftpis", "google-drive", "gphoto2",  "localtest", "mtp",  "network",
    "nfs",     "obex",   "onedrive", "recent",  "sftp",  "ssh",          "smb",      "trash",     "wsdd",
};

// Starts the default handler of an address without waiting for it: the
// handler may be started over D-Bus, and the main thread must not wait on
// the bus. A failure to start it then is not reported.
void launch_uri_async(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer) { g_app_info_launch_default_for_uri_finish(res, nullptr); }, nullptr);
}

std::string file_uri(const std::filesystem::path& p) {
  g_autofree char* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  return u ? u : "";
}

// Asks a file manager that implements org.freedesktop.FileManager1 to show
// a file selected, without waiting on the bus; when none answers, or it
// answers with an error, the file's folder is opened instead.
struct ShowItems {
  std::string file, folder;
};

void show_items_answered(GObject* bus, GAsyncResult* res, gpointer p) {
  std::unique_ptr<ShowItems> ask(static_cast<ShowItems*>(p));
  g_autoptr(GError) err = nullptr;
  g_autoptr(GVariant) r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
  if (!r) launch_uri_async(ask->folder);
}

void show_items_on_bus(GObject*, GAsyncResult* res, gpointer p) {
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(res, nullptr);
  auto* ask = static_cast<ShowItems*>(p);
  if (!bus) {
    launch_uri_async(ask->folder);
    delete ask;
    return;
  }
  const char* uris[] = {ask->file.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, show_items_answered, ask);
}

void show_items(const std::filesystem::path& file) {
  auto* ask = new ShowItems{file_uri(file), file_uri(file.parent_path())};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, show_items_on_bus, ask);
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
  launch_uri_async(url);
  return {};
}

Result<void> GioOpener::open_folder(const std::filesystem::path& folder) {
  if (record("folder", path_text(folder))) return {};
  // Whether anything opens folders is known at once; starting it is not
  // waited for.
  g_autoptr(GAppInfo) handler = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!handler) return fail("no application is registered for folders");
  GList* uris = g_list_append(nullptr, g_strdup(file_uri(folder).c_str()));
  g_app_info_launch_uris_async(
      handler, uris, nullptr, nullptr,
      [](GObject* app, GAsyncResult* res, gpointer) { g_app_info_launch_uris_finish(G_APP_INFO(app), res, nullptr); },
      nullptr);
  g_list_free_full(uris, g_free);
  return {};
}

std::vector<std::string> GioOpener::file_schemes() const {
  std::vector<std::string> out(std::begin(GVFS_SCHEMES), std::end(GVFS_SCHEMES));
  // What the file system layer in use (GVfs's daemon, else GIO's local one)
  // opens today, back ends added since this list was written among them.
  for (const gchar* const* s = g_vfs_get_supported_uri_schemes(g_vfs_get_default()); s && *s; ++s)
    out.push_back(ascii_lower(*s));
  return out;
}

Result<void> GioOpener::reveal(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    return fail(os_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  if (record("reveal", path_text(file))) return {};
  show_items(file);
  return {};
}

}  // namespace dorv::platform
