/*
 * Tests the main window's navigation policy against a fixed Config of three deployment hosts.
 * is_allowed_url decides which addresses belong to the deployment or its sign-in hosts, and
 * names_a_file decides which name a local or network file, using the opener's virtual-file-system
 * schemes. on_main_navigation and on_main_new_window combine the two: what they refuse goes to the
 * system opener unless it names a file or was not started by the main document. on_main_download
 * moves a proposed download into the downloads folder, and the scripted opener records each
 * hand-over for the Policies fixture to read back.
 */
#include "main/navigation_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv {
namespace {

namespace stdfs = std::filesystem;
using platform::NewWindow;
using platform::Url;

// Three distinct hosts, so each entry of the allowed list can be told apart; the tests below
// compare against these exact strings.
Config deployment() {
  Config c;
  c.site_host = "dorv.example";
  c.hosting_host = "dorv-platform.hosting.example";
  c.backend_domain = "dorv-backend.example";
  return c;
}

// Members initialise in order, so config, plat and runtime exist before app is built from them.
struct Policies : ::testing::Test {
  // The handlers only form paths; nothing is written under this root.
  stdfs::path root = stdfs::temp_directory_path() / "dorv-policy-test";
  Config config = deployment();
  platform::ScriptedPlatform plat{root};
  Runtime runtime;
  App app{config, plat, runtime};

  std::vector<std::string> opened_urls() {
    std::vector<std::string> out;
    for (auto& r : plat.opener_.requests()) out.push_back(r.what + ":" + r.target);
    return out;
  }
};

// The three deployment values come first in Config order, then the two sign-in hosts; the order is
// compared exactly.
TEST(AllowedHosts, DeploymentValuesThenTheTwoSignInHostsInOrder) {
  Config c = deployment();
  auto hosts = ALLOWED_HOSTS(c);
  std::vector<std::string> got(hosts.begin(), hosts.end());
  EXPECT_EQ(got, (std::vector<std::string>{"dorv.example", "dorv-platform.hosting.example", "dorv-backend.example",
                                           "login.microsoftonline.com", "accounts.google.com"}));
}

TEST(IsAllowedUrl, Table) {
  struct Case {
    Url url;
    bool allowed;
  };
  const Case cases[] = {
      // Each entry itself.
      {{"https", "dorv.example", "https://dorv.example/apps/model"}, true},
      {{"https", "dorv-platform.hosting.example", "https://dorv-platform.hosting.example/"}, true},
      {{"https", "dorv-backend.example", "https://dorv-backend.example/auth"}, true},
      {{"https", "login.microsoftonline.com", "https://login.microsoftonline.com/common/oauth2"}, true},
      {{"https", "accounts.google.com", "https://accounts.google.com/o/oauth2/auth"}, true},
      // One more label, and deeper.
      {{"https", "www.dorv.example", "https://www.dorv.example/"}, true},
      {{"https", "a.b.c.dorv-backend.example", "https://a.b.c.dorv-backend.example/"}, true},
      {{"https", "eu.login.microsoftonline.com", "https://eu.login.microsoftonline.com/"}, true},
      // Only ends with an entry's text, or merely contains it.
      {{"https", "evildorv.example", "https://evildorv.example/"}, false},
      {{"https", "notaccounts.google.com", "https://notaccounts.google.com/"}, false},
      {{"https", "x-dorv-backend.example", "https://x-dorv-backend.example/"}, false},
      {{"https", "dorv.example.attacker.test", "https://dorv.example.attacker.test/"}, false},
      {{"https", "orv.example", "https://orv.example/"}, false},
      // A parent of an entry is not below it.
      {{"https", "google.com", "https://google.com/"}, false},
      {{"https", "microsoftonline.com", "https://microsoftonline.com/"}, false},
      {{"https", "elsewhere.test", "https://elsewhere.test/"}, false},
      {{"https", "", "https:///"}, false},
      // Addresses that never leave the page.
      {{"about", "", "about:blank"}, true},
      {{"blob", "", "blob:https://dorv.example/2b1c-44"}, true},
      {{"data", "", "data:text/html,<p>hi</p>"}, true},
      // Other schemes, even with an allowed host.
      {{"http", "dorv.example", "http://dorv.example/"}, false},
      {{"mailto", "", "mailto:team@dorv.example"}, false},
      {{"file", "", "file:///home/u/report.pdf"}, false},
      {{"wss", "dorv.example", "wss://dorv.example/live"}, false},
      {{"tel", "", "tel:+4912345"}, false},
      {{"javascript", "", "javascript:alert(1)"}, false},
      {{"", "", ""}, false},
  };
  Config c = deployment();
  for (const auto& k : cases) EXPECT_EQ(is_allowed_url(c, k.url), k.allowed) << k.url.text;
}

// A deployment value left empty must not widen the list: its suffix would be
// a lone "." and admit every host written with a trailing dot.
TEST(IsAllowedUrl, EmptyDeploymentValueAdmitsNothing) {
  // With two entries cleared, the site host must still pass while neither the trailing-dot host
  // nor an empty host may, so empty entries are passed over rather than matched.
  Config c = deployment();
  c.hosting_host.clear();
  c.backend_domain.clear();
  EXPECT_FALSE(is_allowed_url(c, {"https", "attacker.test.", "https://attacker.test./"}));
  EXPECT_FALSE(is_allowed_url(c, {"https", "", "https:///"}));
  EXPECT_TRUE(is_allowed_url(c, {"https", "dorv.example", "https://dorv.example/"}));
}

TEST(NamesAFile, LocalAndNetworkFileAddresses) {
  struct Case {
    Url url;
    bool file;
  };
  // What a system's virtual file system reads, web addresses included.
  platform::ScriptedOpener opener;
  // http is listed as a virtual-file-system scheme here, yet the http case below is still not a
  // file, so web schemes are excluded whatever the opener lists.
  opener.vfs_schemes = {"file", "admin", "trash", "recent", "archive", "mtp", "computer", "network", "burn", "http"};
  // Schemes are compared without regard to case (FILE, Computer), and a one-letter scheme is a
  // drive letter such as C: or z:. smb, nfs, sftp, ftp, davs and search-ms count as files although
  // the opener does not list them; data, mailto and https do not.
  const Case cases[] = {
      {{"file", "", "file:///C:/Windows/System32/calc.exe"}, true},
      {{"file", "server", "file://server/share/setup.exe"}, true},
      {{"FILE", "", "FILE:///etc/hosts"}, true},
      {{"c", "", "C:/Users/u/run.bat"}, true},
      {{"z", "", "z:\\share\\x.exe"}, true},
      {{"smb", "server", "smb://server/share/x.exe"}, true},
      {{"nfs", "server", "nfs://server/export/x"}, true},
      {{"sftp", "server", "sftp://server/home/x"}, true},
      {{"ftp", "server", "ftp://server/pub/x.exe"}, true},
      {{"davs", "server", "davs://server/x"}, true},
      {{"search-ms", "", "search-ms:query=x&crumb=location:\\\\attacker\\share"}, true},
      // The virtual file system's own schemes.
      {{"admin", "", "admin:///etc/shadow"}, true},
      {{"trash", "", "trash:///"}, true},
      {{"recent", "", "recent:///"}, true},
      {{"archive", "", "archive://file%253A%252F%252F%252Ftmp%252Fa.zip/x.exe"}, true},
      {{"mtp", "", "mtp://phone/DCIM/"}, true},
      {{"Computer", "", "Computer:///"}, true},
      {{"network", "", "network:///"}, true},
      {{"burn", "", "burn:///"}, true},
      {{"https", "dorv.example", "https://dorv.example/file.pdf"}, false},
      {{"http", "dorv.example", "http://dorv.example/"}, false},
      {{"mailto", "", "mailto:file@dorv.example"}, false},
      {{"tel", "", "tel:+4912345"}, false},
      {{"ms-teams", "", "ms-teams:/l/chat"}, false},
      {{"data", "", "data:text/plain,x"}, false},
      {{"", "", ""}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(names_a_file(k.url, opener), k.file) << k.url.text;
}

// Navigation loads any https host, listed or not, plus about, blob and data; everything else is
// refused and handed to the system opener, except files, which are refused without a hand-over.
TEST_F(Policies, NavigationLoadsHttpsAndLocalAddressesAndHandsTheRestToTheSystem) {
  struct Case {
    Url url;
    bool loads;
    bool handed = true;  // when refused
  };
  const Case cases[] = {
      {{"https", "dorv.example", "https://dorv.example/apps/model"}, true},
      {{"https", "elsewhere.test", "https://elsewhere.test/page?q=1"}, true},
      {{"about", "", "about:blank"}, true},
      {{"blob", "", "blob:https://dorv.example/2b1c"}, true},
      {{"data", "", "data:text/plain,x"}, true},
      {{"http", "dorv.example", "http://dorv.example/apps/model"}, false},
      {{"mailto", "", "mailto:team@dorv.example?subject=Hi"}, false},
      {{"tel", "", "tel:+4912345"}, false},
      // Files, local or on the network, are refused and never handed over.
      {{"file", "", "file:///home/u/plan.ifc"}, false, false},
      {{"file", "server", "file://server/share/setup.exe"}, false, false},
      {{"c", "", "C:/Users/u/run.bat"}, false, false},
      {{"smb", "server", "smb://server/share/x.exe"}, false, false},
      {{"admin", "", "admin:///etc/shadow"}, false, false},
      {{"trash", "", "trash:///"}, false, false},
  };
  plat.opener_.vfs_schemes = {"file", "admin", "trash"};
  std::vector<std::string> expected_opened;
  for (const auto& k : cases) {
    EXPECT_EQ(on_main_navigation(app, k.url), k.loads) << k.url.text;
    // Expected hand-overs are collected in case order, so the opener must receive them in the
    // order the refusals happened.
    if (!k.loads && k.handed) expected_opened.push_back("url:" + k.url.text);
  }
  EXPECT_EQ(opened_urls(), expected_opened);
}

// Unlike navigation, a new window needs is_allowed_url, so unlisted https hosts are denied; denied
// addresses that are not files are still handed to the system opener.
TEST_F(Policies, NewWindowOnlyForAllowedAddresses) {
  struct Case {
    Url url;
    NewWindow answer;
    bool handed = true;  // when denied
  };
  const Case cases[] = {
      {{"https", "accounts.google.com", "https://accounts.google.com/o/oauth2/auth?x=1"}, NewWindow::allow},
      {{"https", "app.dorv.example", "https://app.dorv.example/viewer"}, NewWindow::allow},
      {{"about", "", "about:blank"}, NewWindow::allow},
      {{"blob", "", "blob:https://dorv.example/2b1c"}, NewWindow::allow},
      {{"data", "", "data:text/html,x"}, NewWindow::allow},
      // No https shortcut for popups.
      {{"https", "elsewhere.test", "https://elsewhere.test/"}, NewWindow::deny},
      {{"https", "evildorv.example", "https://evildorv.example/"}, NewWindow::deny},
      {{"http", "dorv.example", "http://dorv.example/"}, NewWindow::deny},
      {{"mailto", "", "mailto:team@dorv.example"}, NewWindow::deny},
      {{"file", "", "file:///etc/hostname"}, NewWindow::deny, false},
      {{"sftp", "server", "sftp://server/x"}, NewWindow::deny, false},
      {{"d", "", "D:/setup.exe"}, NewWindow::deny, false},
  };
  std::vector<std::string> expected_opened;
  for (const auto& k : cases) {
    EXPECT_EQ(on_main_new_window(app, k.url), k.answer) << k.url.text;
    if (k.answer == NewWindow::deny && k.handed) expected_opened.push_back("url:" + k.url.text);
  }
  EXPECT_EQ(opened_urls(), expected_opened);
}

// The calls in the tests above pass no Starter, yet they hand addresses over just as main_document
// does here.
TEST_F(Policies, OnlyTheMainDocumentsOwnRequestsReachTheSystem) {
  using platform::Starter;
  const Url refused[] = {{"mailto", "", "mailto:a@b.test"},
                         {"http", "dorv.example", "http://dorv.example/"},
                         {"tel", "", "tel:+4912345"},
                         {"smb", "files", "smb://files/share"}};
  // A refusal started by anything but the main document stays a refusal, but nothing reaches the
  // opener.
  for (const auto& url : refused) {
    // Started by anyone else (a frame, a popup, no evidence): refused, and
    // nothing is handed over.
    EXPECT_FALSE(on_main_navigation(app, url, Starter::other)) << url.text;
    EXPECT_EQ(on_main_new_window(app, url, Starter::other), NewWindow::deny) << url.text;
  }
  // The Starter only governs hand-over: addresses the policy allows still load or open for other
  // starters.
  EXPECT_TRUE(on_main_navigation(app, {"https", "elsewhere.test", "https://elsewhere.test/"}, Starter::other));
  EXPECT_EQ(on_main_new_window(app, {"about", "", "about:blank"}, Starter::other), NewWindow::allow);
  EXPECT_TRUE(opened_urls().empty());
  // Only these two refusals come from the main document, so the opener records exactly them, in
  // this order.
  EXPECT_FALSE(on_main_navigation(app, refused[0], Starter::main_document));
  EXPECT_EQ(on_main_new_window(app, refused[1], Starter::main_document), NewWindow::deny);
  EXPECT_EQ(opened_urls(), (std::vector<std::string>{"url:mailto:a@b.test", "url:http://dorv.example/"}));
}

// A failing opener does not turn a refusal into a load: the address is still recorded as handed
// over, and the answer stays refused or denied.
TEST_F(Policies, FailingOpenerStillRefuses) {
  plat.opener_.fail_with = "no handler";
  EXPECT_FALSE(on_main_navigation(app, {"mailto", "", "mailto:a@b.test"}));
  EXPECT_EQ(on_main_new_window(app, {"https", "elsewhere.test", "https://elsewhere.test/"}), NewWindow::deny);
  EXPECT_EQ(opened_urls(), (std::vector<std::string>{"url:mailto:a@b.test", "url:https://elsewhere.test/"}));
}

// Only the last component of the proposed path is kept and joined to the downloads folder, so
// ../../etc/passwd becomes passwd. An empty last component, ".", or ".." falls back to the fixed
// default name, so in every case here the destination's parent is the downloads folder.
TEST_F(Policies, DownloadLandsInDownloadsUnderItsFileName) {
  const stdfs::path downloads = *plat.folders_.downloads_dir;
  struct Case {
    stdfs::path proposed;
    stdfs::path saved;
  };
  const Case cases[] = {
      {"/tmp/webkit-dl-3f2a/report.pdf", downloads / "report.pdf"},
      {"report.pdf", downloads / "report.pdf"},
      {"/tmp/webkit-dl-3f2a/.hidden", downloads / ".hidden"},
      {"/tmp/webkit-dl-3f2a/...", downloads / "..."},
      // No last component.
      {"/tmp/webkit-dl-3f2a/", downloads / "DORV-download"},
      {"", downloads / "DORV-download"},
      {"/", downloads / "DORV-download"},
      // A proposed name that would lead out of the folder.
      {"/tmp/webkit-dl-3f2a/../../etc/passwd", downloads / "passwd"},
      {"/tmp/webkit-dl-3f2a/..", downloads / "DORV-download"},
      {"..", downloads / "DORV-download"},
      {"/tmp/webkit-dl-3f2a/.", downloads / "DORV-download"},
  };
  for (const auto& k : cases) {
    platform::DownloadRequest req{"https://dorv.example/files/x", k.proposed};
    on_main_download(app, req);
    EXPECT_EQ(req.destination, k.saved) << k.proposed;
    EXPECT_EQ(req.destination.parent_path(), downloads) << k.proposed;
  }
  // Downloads are placed directly; none of them is passed to the system opener.
  EXPECT_TRUE(plat.opener_.requests().empty());
}

// With no downloads folder known, on_main_download leaves the proposed destination as it was.
TEST_F(Policies, DownloadKeepsItsDestinationWhenDownloadsIsUnknown) {
  plat.folders_.downloads_dir.reset();
  platform::DownloadRequest req{"https://dorv.example/files/x", "/tmp/webkit-dl-3f2a/report.pdf"};
  on_main_download(app, req);
  EXPECT_EQ(req.destination, stdfs::path("/tmp/webkit-dl-3f2a/report.pdf"));
}

}  // namespace
}  // namespace dorv
