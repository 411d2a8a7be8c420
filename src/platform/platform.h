#pragma once
// Every operating-system and windowing service the commands use.
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/known_folders.h"
#include "platform/loopback.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/self_installer.h"
#include "platform/single_instance.h"
#include "platform/window.h"

namespace dorv::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual KnownFolders& folders() = 0;
  virtual fs::FileSystem& files() = 0;
  virtual Opener& opener() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Windows& windows() = 0;
  virtual SingleInstance& single_instance() = 0;
  // A client for the program's own downloads (the AI pack, the updater),
  // made with the caller's settings. A test build adds the certificate it
  // trusts for its site where the settings name none.
  virtual Result<std::unique_ptr<HttpClient>> http_client(const HttpSettings& settings) = 0;
  virtual SelfInstaller& self_installer() = 0;
  virtual Processes& processes() = 0;
  virtual net::Loopback& loopback() = 0;
  virtual Clock& clock() = 0;
  // Runs fn on a new thread of that name that nobody waits for (the AI pack
  // download). Fails with the system's error text when no thread can be
  // made, and fn is then not run.
  virtual Result<void> start_thread(const std::string& name, std::function<void()> fn) = 0;
};

}  // namespace dorv::platform
