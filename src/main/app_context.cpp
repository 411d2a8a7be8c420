/*
 * Parses the build-time JSON texts into an AppContext. Any malformed text, missing key or wrongly
 * typed value becomes a message on standard error followed by an abort, since the configuration
 * cannot change without a rebuild. configured_version rereads only app.json, and
 * webview2_browser_folder joins the fixed-runtime path onto the executable's folder.
 */
#include "main/app_context.h"

#include <cstdio>
#include <cstdlib>

#include "embedded_config.h"

namespace dorv {

namespace {

[[noreturn]] void broken_config(const std::string& what) {
  std::fprintf(stderr, "the embedded configuration is broken: %s\n", what.c_str());
  std::abort();
}

nlohmann::json parse(std::string_view text, const char* name) {
  // With exceptions turned off, bad input yields a discarded value instead of throwing, so the
  // abort message can name which embedded text failed.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) broken_config(name);
  return j;
}

}  // namespace

Assets embedded_assets() { return {{"/index.html", std::string(config::index_html)}}; }

AppContext app_context(Assets assets) {
  auto app = parse(config::app_json, "app.json");
  auto pkg = parse(config::package_json, "package.json");
  auto dep = parse(config::deployment_json, "deployment.json");
  auto perms = parse(config::permissions_json, "permissions");
  auto cap = parse(config::capability_json, "capability");
  // at() and get<> throw json exceptions for a missing key or a wrong type, and the single catch
  // below reports all of them the same way.
  try {
    AppContext c;
    // productName is the one optional field: when it is absent or not a string, product_name stays
    // unset and callers use their own fallback.
    if (app.contains("productName") && app["productName"].is_string())
      c.config.product_name = app["productName"].get<std::string>();
    c.config.identifier = app.at("identifier").get<std::string>();
    c.config.version = app.at("version").get<std::string>();
    c.config.site_host = dep.at("siteHost").get<std::string>();
    c.config.hosting_host = dep.at("hostingHost").get<std::string>();
    c.config.backend_domain = dep.at("backendDomain").get<std::string>();
    c.config.updater = app.at("plugins").at("updater");
    c.config.ai_pack_manifest = std::string(config::AI_PACK_MANIFEST);
    c.main_binary = app.at("mainBinaryName").get<std::string>();
    c.package = {pkg.at("name").get<std::string>(), pkg.at("version").get<std::string>(),
                 pkg.at("authors").get<std::string>(), pkg.at("description").get<std::string>(),
                 pkg.at("packageName").get<std::string>()};
    const auto& mode = app.at("bundle").at("windows").at("webviewInstallMode");
    c.install_mode.type = mode.at("type").get<std::string>();
    if (mode.contains("path")) c.install_mode.path = mode["path"].get<std::string>();
    // A missing "silent" key keeps the installer silent.
    c.install_mode.silent = mode.value("silent", true);
    // A zero size leaves icon_png as an empty span, which the struct takes to mean there is no
    // icon.
    if (config::icon_png_size > 0) c.icon_png = {config::icon_png, config::icon_png_size};
    c.assets = std::move(assets);
    auto authority = Authority::from_manifest(perms, cap);
    if (!authority) broken_config(authority.error().text);
    c.authority = std::move(*authority);
    return c;
  } catch (const nlohmann::json::exception& e) {
    broken_config(e.what());
  }
}

std::string configured_version() {
  auto app = parse(config::app_json, "app.json");
  if (!app.contains("version") || !app["version"].is_string()) broken_config("app.json has no version");
  return app["version"].get<std::string>();
}

std::optional<std::filesystem::path> webview2_browser_folder(const WebviewInstallMode& mode,
                                                             const std::optional<std::filesystem::path>& exe) {
  if (mode.type != "fixedRuntime" || !mode.path) return std::nullopt;
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  // Example: an executable at /opt/app/bin/prog with path "runtime" gives /opt/app/bin/runtime.
  return exe->parent_path() / *mode.path;  // an absolute path replaces the folder
}

}  // namespace dorv
