#pragma once
// The program's update flow on the scripted platform, with the real HTTPS
// client against update_server.py and packages signed by the real minisign.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/runtime.h"
#include "platform/http_client.h"
#include "platform/scripted/scripted_platform.h"
#include "temp_dir.h"
#include "update/upd_state.h"
#include "update_site.h"

namespace dorv::update::testing {

inline const char* kEndpoint = "/api/desktop/update/linux-model/x86_64/1.0.0";

// One endpoint and one set of keys for every test of the program.
struct SharedSite {
  test::TempDir dir{"dorv-update-"};
  UpdateSite site{dir / "site"};
  Keys keys{dir / "keys"};
  Keys other{dir / "other"};
};

struct UpdateFixture : ::testing::Test {
  static inline UpdateSite* site = nullptr;
  static inline Keys* keys = nullptr;
  static inline Keys* other = nullptr;

  static void SetUpTestSuite() {
    static SharedSite shared;
    site = &shared.site;
    keys = &shared.keys;
    other = &shared.other;
  }

  Config config;
  platform::ScriptedPlatform platform;
  Runtime runtime;
  App app{config, platform, runtime};
  std::shared_ptr<Upd> upd = std::make_shared<Upd>();

  void SetUp() override {
    config.product_name = "DORV Model";
    config.version = "1.0.0";
    config.updater = {{"endpoints", {site->url("/api/desktop/update/{{target}}-model/{{arch}}/{{current_version}}")}},
                      {"pubkey", keys->pubkey},
                      {"windows", {{"installMode", "passive"}}}};
    // The real client, trusting the test site as a test build does.
    platform.http_ = [pem = site->cert_pem](platform::HttpSettings s) {
      if (s.trusted_pem.empty()) {
        s.trusted_pem = pem;
        s.trusted_host = "localhost";
      }
      return platform::make_http_client(s);
    };
    app.manage(upd);
    platform::WindowSpec spec;
    spec.label = "main";
    spec.title = "DORV Model";
    ASSERT_TRUE(platform.windows().create(spec));
    site->routes(nlohmann::json::object());
  }

  platform::ScriptedWindow& window() { return *platform.window("main"); }
  UpdStatus status() { return **upd->status.lock(); }

  // A package of n bytes, signed by the given key; routes the endpoint to a
  // release of the version with it.
  std::string offer(const std::string& version, std::size_t n = 1000, const Keys* by = nullptr,
                    nlohmann::json package_route = nlohmann::json::object()) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + i % 26);
    return offer_package(version, data, by, std::move(package_route));
  }
  // The same with the package's bytes given.
  std::string offer_package(const std::string& version, const std::string& data, const Keys* by = nullptr,
                            nlohmann::json package_route = nlohmann::json::object()) {
    write_text(site->dir / "pkg.bin", data);
    std::string sig = (by ? by : keys)->sign(site->dir / "pkg.bin");
    package_route["file"] = "pkg.bin";
    site->routes({{kEndpoint,
                   {{"body", nlohmann::json{{"version", version},
                                            {"notes", "Notes of " + version},
                                            {"platforms",
                                             {{"linux-x86_64", {{"url", site->url("/pkg.bin")}, {"signature", sig}}}}}}
                                 .dump()}}},
                  {"/pkg.bin", package_route}});
    return data;
  }
  void endpoint_answers(int status, const std::string& body) {
    site->routes({{kEndpoint, {{"status", status}, {"body", body}}}});
  }
};

}  // namespace dorv::update::testing
