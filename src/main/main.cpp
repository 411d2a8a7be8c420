// The DORV desktop host on Linux.
#include <string>
#include <vector>

#include "embedded_config.h"
#include "main/app_context.h"
#include "main/run_app.h"
#include "main/self_check.h"
#include "platform/linux/linux_platform.h"
#include "platform/posix/posix_self_installer.h"
#include "platform/process_env.h"
#include "update/start_check.h"

int main(int argc, char** argv) {
  // Started by an update's start check: load what a start loads, say the
  // version, end.
  if (dorv::platform::get_env(dorv::update::kSelfCheckVariable))
    return dorv::run_self_check(dorv::platform::LinuxPlatform::load_web_extension);
  // Started by an update: the old executable kept beside goes now.
  dorv::platform::PosixSelfInstaller::drop_kept_program();
  std::vector<std::string> args(argv, argv + argc);
  dorv::platform::LinuxOptions options;
  options.web.local_host_page = std::string(dorv::config::index_html);
  options.web.program_version = dorv::configured_version();
#ifdef DORV_TEST_BUILD
  // Test builds trust the test site's certificate and can record the opener
  // and answer dialogs from a script.
  options.web.trusted_cert_pem = std::string(dorv::config::test_cert_pem);
  // The test site serves a second site on 127.0.0.1 (frames and pages of
  // another site).
  options.web.trusted_cert_hosts = {DORV_TEST_CERT_HOST, "127.0.0.1"};
  options.http.trusted_pem = options.web.trusted_cert_pem;
  options.http.trusted_host = DORV_TEST_CERT_HOST;
  options.web.console_to_stdout = dorv::platform::get_env("DORV_TEST_CONSOLE").has_value();
  if (auto log = dorv::platform::get_env("DORV_TEST_OPENER_LOG")) options.opener_log = *log;
  if (auto script = dorv::platform::get_env("DORV_TEST_DIALOGS")) options.dialog_script = *script;
  // Hands the web process extension another program's identity.
  options.web.handed_digest = dorv::platform::get_env("DORV_TEST_EXTENSION_DIGEST");
#endif
  dorv::platform::LinuxPlatform platform(std::move(options));
  dorv::StartHooks hooks;
  hooks.init_display = [&] { return dorv::platform::LinuxPlatform::init_display(args.empty() ? "" : args[0]); };
  hooks.apply_context = [](const dorv::AppContext& c) {
    if (!c.icon_png.empty()) dorv::platform::LinuxPlatform::set_default_icon(c.icon_png.data(), c.icon_png.size());
  };
  return dorv::run_app(platform, args, hooks);
}
