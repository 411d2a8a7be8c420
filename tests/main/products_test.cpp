/*
 * Tests the product table and the build's embedded context. product_for picks a Product row by
 * exact name and falls back to the /start row for any other name or for none. page_global_script
 * and start_url derive a page script and a start address from a row. app_context reads the
 * embedded assets into the build's identity, its updater settings and its single start page, and
 * webview2_browser_folder derives a browser folder from the install mode.
 */
#include "main/products.h"

#include <gtest/gtest.h>

#include "main/app_context.h"
#include "update/minisign.h"

namespace dorv {
namespace {

// Matching is byte for byte: a lower-case name or one with a trailing space falls back to the
// /start row, while the Forma and Form spellings both select the same /forma row.
TEST(Products, NameSelectsRowByteForByte) {
  struct Case {
    std::optional<std::string> name;
    std::string path, title, global;
  } cases[] = {
      {"DORV Model", "/apps/model", "DORV Model", "window.__DORV_MODEL__"},
      {"DORV PDF", "/pdf", "DORV PDF", "window.__DORV_PDF__"},
      {"DORV Forma", "/forma", "DORV Form", "window.__DORV_FORMA__"},
      {"DORV Form", "/forma", "DORV Form", "window.__DORV_FORMA__"},
      {"DORV Material & Supplier", "/material", "DORV Material & Supplier", "window.__DORV_MATERIAL__"},
      {"DORV 4D Studio", "/apps/4d", "DORV 4D Studio", "window.__DORV_4D__"},
      {"DORV 5D Cost", "/cost", "DORV 5D Cost", "window.__DORV_5D__"},
      {"DORV Draw", "/apps/draw", "DORV Draw", "window.__DORV_DRAW__"},
      {"DORV Review", "/review", "DORV Review", "window.__DORV_REVIEW__"},
      {"dorv model", "/start", "DORV \u00B7 Vantrel", "window.__DORV_DESKTOP__"},
      {"DORV Model ", "/start", "DORV \u00B7 Vantrel", "window.__DORV_DESKTOP__"},
      {std::nullopt, "/start", "DORV \u00B7 Vantrel", "window.__DORV_DESKTOP__"},
  };
  for (const auto& c : cases) {
    const Product& p = product_for(c.name);
    EXPECT_EQ(p.start_path, c.path) << c.name.value_or("(none)");
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.page_global, c.global);
  }
}

TEST(Products, PageGlobalAndStartUrl) {
  const Product& model = product_for(std::string("DORV Model"));
  // The version is placed between single quotes unchanged, pre-release suffix included.
  EXPECT_EQ(page_global_script(model, "1.0.0"), "window.__DORV_MODEL__ = '1.0.0';");
  EXPECT_EQ(page_global_script(model, "2.1.0-beta.3"), "window.__DORV_MODEL__ = '2.1.0-beta.3';");
  EXPECT_EQ(start_url("dorv.example", model), "https://dorv.example/apps/model");
}

TEST(AppContext, ThisBuildIsDorvModel) {
  AppContext c = app_context(embedded_assets());
  EXPECT_EQ(c.config.product_name, "DORV Model");
  EXPECT_EQ(c.config.identifier, "com.quorvelbuild.dorvmodel");
  EXPECT_EQ(c.config.version, "1.0.0");
  EXPECT_EQ(c.main_binary, "dorv-model");
  EXPECT_EQ(c.package.description, "DORV \u00B7 Vantrel");
  EXPECT_EQ(c.package.authors, "Vantrel");
  EXPECT_EQ(c.install_mode.type, "downloadBootstrapper");
  EXPECT_EQ(c.config.updater["endpoints"][0],
            "https://" + c.config.site_host + "/api/desktop/update/{{target}}-model/{{arch}}/{{current_version}}");
  EXPECT_EQ(c.config.updater["windows"]["installMode"], "passive");
  // The base64 of a minisign public key file (its comment names the key id
  // in hex without leading zeros, so the length varies from key to key).
  auto key_file = update::base64_decode(c.config.updater["pubkey"].get<std::string>());
  ASSERT_TRUE(key_file);
  EXPECT_TRUE(update::parse_minisign_key(*key_file));
  EXPECT_FALSE(c.icon_png.empty());
  // The embedded assets hold only the start page, at /index.html, whose last line names the site
  // host and ends in CRLF.
  ASSERT_EQ(c.assets.size(), 1u);
  const std::string& page = c.assets.at("/index.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_TRUE(page.ends_with("DORV opens https://" + c.config.site_host + "\r\n"));
}

TEST(AppContext, WebviewFolderOnlyForAFixedRuntimeWithAPath) {
  std::filesystem::path exe = "/opt/dorv/dorv-model";
  // A folder comes back only for fixedRuntime with a path: a relative path is resolved against the
  // executable's folder (runtime beside /opt/dorv/dorv-model gives /opt/dorv/runtime), an absolute
  // one is kept, and without an executable path there is none.
  EXPECT_EQ(webview2_browser_folder({"downloadBootstrapper", std::nullopt, true}, exe), std::nullopt);
  EXPECT_EQ(webview2_browser_folder({"fixedRuntime", std::nullopt, true}, exe), std::nullopt);
  EXPECT_EQ(webview2_browser_folder({"fixedRuntime", "runtime", true}, exe),
            std::filesystem::path("/opt/dorv/runtime"));
  EXPECT_EQ(webview2_browser_folder({"fixedRuntime", "/abs/rt", true}, exe), std::filesystem::path("/abs/rt"));
  EXPECT_EQ(webview2_browser_folder({"fixedRuntime", "runtime", true}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace dorv
