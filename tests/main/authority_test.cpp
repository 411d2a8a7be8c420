#include "main/authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "embedded_config.h"
#include "main/app_context.h"
#include "main/dispatcher.h"

namespace dorv {
namespace {

// The authority as this build's manifest and capability make it, with the
// site host the test build was configured with.
const Authority& built() {
  static AppContext ctx = app_context(embedded_assets());
  return ctx.authority;
}

// The one command of the program without a permission: the program answers
// it, but no page may call it.
constexpr const char* kWithoutPermission = "dorv_pdf_folder_pics";

TEST(Authority, GrantsTheProgramsCommandsToTheSiteAndItsWwwHostInMain) {
  const auto& a = built();
  auto granted = a.granted_commands();
  EXPECT_EQ(granted.size(), program_commands().names().size() - 1);
  EXPECT_EQ(std::count(granted.begin(), granted.end(), kWithoutPermission), 0);
  const std::string site = app_context(embedded_assets()).config.site_host;
  for (const auto& c : granted) {
    EXPECT_EQ(a.check(c, "https://" + site, "main"), std::nullopt) << c;
    EXPECT_EQ(a.check(c, "https://www." + site, "main"), std::nullopt) << c;
    EXPECT_EQ(a.check(c, "https://" + site + ":443", "main"), std::nullopt) << c;
  }
  // Those pages are the platform's own; no other origin's, nor any in a popup.
  EXPECT_TRUE(a.grants_any("https://" + site, "main"));
  EXPECT_TRUE(a.grants_any("https://www." + site, "main"));
  for (const std::string& origin : {"https://" + site + ":8443", "http://" + site, std::string("null"), std::string()})
    EXPECT_FALSE(a.grants_any(origin, "main")) << origin;
  EXPECT_FALSE(a.grants_any("https://" + site, "popup-1"));
}

// A command added to the program's table must be added to the manifest too:
// an allow and a deny permission of the conventional names, the allow one
// granted by the main capability. kWithoutPermission alone has none.
TEST(Authority, EveryCommandOfTheProgramHasItsPermissionsAndItsGrant) {
  const auto permissions = nlohmann::json::parse(config::permissions_json)["permissions"];
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& p : permissions) by_id[p["identifier"].get<std::string>()] = p["commands"];
  const auto granted = built().granted_commands();
  const auto commands = program_commands().names();
  ASSERT_EQ(std::count(commands.begin(), commands.end(), kWithoutPermission), 1);
  for (const auto& name : commands) {
    // A second entry of a name would never be reached.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), name), 1) << name;
    std::string id = name;
    std::replace(id.begin(), id.end(), '_', '-');
    const bool answered_without_permission = name == kWithoutPermission;
    EXPECT_EQ(by_id.count("allow-" + id), answered_without_permission ? 0u : 1u) << name;
    EXPECT_EQ(std::count(granted.begin(), granted.end(), name), answered_without_permission ? 0 : 1) << name;
    if (answered_without_permission) continue;
    EXPECT_EQ(by_id["allow-" + id],
              nlohmann::json({{"allow", nlohmann::json::array({name})}, {"deny", nlohmann::json::array()}}))
        << name;
    EXPECT_EQ(by_id["deny-" + id],
              nlohmann::json({{"allow", nlohmann::json::array()}, {"deny", nlohmann::json::array({name})}}))
        << name;
  }
  // And nothing is granted that the program does not answer.
  for (const auto& name : granted) EXPECT_EQ(std::count(commands.begin(), commands.end(), name), 1) << name;
  EXPECT_EQ(by_id.size(), 2 * (commands.size() - 1));
}

TEST(Authority, RefusesEveryOtherCaller) {
  const auto& a = built();
  const std::string site = app_context(embedded_assets()).config.site_host;
  struct Case {
    std::string command, origin, window;
  } cases[] = {
      {"dorv_list", "", "main"},                           // no-cors: no Origin
      {"dorv_list", "null", "main"},                       // sandboxed frame
      {"dorv_list", "http://" + site, "main"},             // plain http
      {"dorv_list", "https://" + site + ":8443", "main"},  // another port is another origin
      {"dorv_list", "https://app." + site, "main"},        // subdomains other than www
      {"dorv_list", "https://www.www." + site, "main"},
      {"dorv_list", "https://evil" + site, "main"},  // glued to the host
      {"dorv_list", "https://" + site + ".evil.example", "main"},
      {"dorv_list", "https://login.microsoftonline.com", "main"},  // a sign-in host
      {"dorv_list", "dorv://localhost", "main"},                   // the program's own page
      {"dorv_list", "https://" + site, "popup-1"},                 // a popup window
      {"dorv_list", "https://" + site, ""},
      {kWithoutPermission, "https://" + site, "main"},  // no permission
      {"dorv_readx", "https://" + site, "main"},
      {"DORV_LIST", "https://" + site, "main"},
      {"plugin:window|close", "https://" + site, "main"},  // framework commands
      {"plugin:dialog|open", "https://" + site, "main"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(a.check(c.command, c.origin, c.window), "Command " + c.command + " not allowed by ACL")
        << c.command << " " << c.origin << " " << c.window;
}

TEST(Authority, DenyPermissionsWinOverGrants) {
  nlohmann::json perms = {{"permissions",
                           {{{"identifier", "allow-dorv-list"},
                             {"commands", {{"allow", {"dorv_list"}}, {"deny", nlohmann::json::array()}}}},
                            {{"identifier", "deny-dorv-list"},
                             {"commands", {{"allow", nlohmann::json::array()}, {"deny", {"dorv_list"}}}}}}}};
  nlohmann::json cap = {
      {"windows", {"ma*"}}, {"remote", {{"urls", {"https://*.example.org/*"}}}}, {"permissions", {"allow-dorv-list"}}};
  auto a = Authority::from_manifest(perms, cap);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->check("dorv_list", "https://x.example.org", "main"), std::nullopt);
  EXPECT_NE(a->check("dorv_list", "https://example.org", "main"), std::nullopt);
  cap["permissions"].push_back("deny-dorv-list");
  a = Authority::from_manifest(perms, cap);
  EXPECT_NE(a->check("dorv_list", "https://x.example.org", "main"), std::nullopt);
  cap["permissions"] = {"allow-dorv-nothing"};
  EXPECT_FALSE(Authority::from_manifest(perms, cap));
}

TEST(Glob, StarsAndQuestionMarks) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("m*", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_FALSE(glob_match("m?in", "min"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
}

}  // namespace
}  // namespace dorv
