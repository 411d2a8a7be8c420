#pragma once
// Everything the program knows about itself before it runs, built once from
// the configuration embedded at build time.
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/app.h"
#include "main/authority.h"

namespace dorv {

// How the Windows installer provides the web view runtime.
struct WebviewInstallMode {
  std::string type;  // "downloadBootstrapper", "embedBootstrapper", "offlineInstaller", "fixedRuntime", "skip"
  std::optional<std::string> path;  // fixedRuntime only
  bool silent = true;
};

struct PackageInfo {
  std::string name, version, authors, description, package_name;
};

using Assets = std::map<std::string, std::string>;

struct AppContext {
  Config config;
  std::string main_binary;
  PackageInfo package;
  WebviewInstallMode install_mode;
  std::span<const unsigned char> icon_png;  // empty when there is none
  Assets assets;
  Authority authority;
};

// The embedded assets: "/index.html".
Assets embedded_assets();

// Builds the context from the embedded configuration. The configuration is
// a constant of the build, so a fault in it ends the program.
AppContext app_context(Assets assets);

// The version the embedded configuration names (app.json's "version").
std::string configured_version();

// The WebView2 runtime folder that start-up exports as
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: only for a fixed runtime with a path,
// taken relative to the executable's folder. Linux has no use for it; the
// rule is kept so the Windows build behaves the same.
std::optional<std::filesystem::path> webview2_browser_folder(const WebviewInstallMode& mode,
                                                             const std::optional<std::filesystem::path>& exe);

}  // namespace dorv
