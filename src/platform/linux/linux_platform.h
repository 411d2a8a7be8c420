#pragma once
// The Linux desktop: GTK 3 and WebKitGTK 4.1 for windows and dialogs, GIO for
// the opener, XDG folders, a Unix-socket single-instance guard.
#include <memory>
#include <optional>

#include "platform/http_client.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_windows.h"
#include "platform/linux/xdg_folders.h"
#include "platform/platform.h"
#include "platform/posix/posix_self_installer.h"
#include "platform/posix/unix_single_instance.h"
#include "platform/process_env.h"

namespace dorv::platform {

struct LinuxOptions {
  WebViewOptions web;
  std::optional<std::filesystem::path> opener_log;     // test builds
  std::optional<std::filesystem::path> dialog_script;  // test builds
  HttpSettings http;                                   // test builds: the trusted certificate and host
};

class LinuxPlatform : public Platform {
 public:
  explicit LinuxPlatform(LinuxOptions options);
  // Connects to the display named by the environment; the program's path
  // only names it to the desktop. Takes no command-line options.
  static Result<void> init_display(const std::string& program);
  static void set_default_icon(const unsigned char* png, std::size_t size);
  // For an update's start check: writes the web process extension out as a
  // start does and loads it into this process, every symbol bound, as a web
  // process would; then removes it again. Needs no display.
  static Result<void> load_web_extension();

  KnownFolders& folders() override { return folders_; }
  fs::FileSystem& files() override { return fs::disk_files(); }
  Opener& opener() override { return opener_; }
  Dialogs& dialogs() override { return dialogs_; }
  Windows& windows() override { return windows_; }
  SingleInstance& single_instance() override { return instance_; }
  Result<std::unique_ptr<HttpClient>> http_client(const HttpSettings& settings) override;
  SelfInstaller& self_installer() override { return installer_; }
  Processes& processes() override { return system_processes(); }
  net::Loopback& loopback() override { return net::system_loopback(); }
  Clock& clock() override { return system_clock(); }
  Result<void> start_thread(const std::string& name, std::function<void()> fn) override {
    return start_detached_thread(name, std::move(fn));
  }

 private:
  XdgFolders folders_;
  GioOpener opener_;
  GtkDialogs dialogs_;
  GtkWindows windows_;
  UnixSingleInstance instance_;
  HttpSettings trust_;  // the certificate trusted and its host (test builds)
  PosixSelfInstaller installer_;
};

}  // namespace dorv::platform
