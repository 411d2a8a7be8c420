#pragma once
// Every operating-system and windowing service the commands use.
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/loopback.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/self_installer.h"
#include "platform/single_instance.h"
#include "platform/update_transport.h"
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
  virtual UpdateTransport& update_transport() = 0;
  virtual SelfInstaller& self_installer() = 0;
  virtual Processes& processes() = 0;
  virtual net::Loopback& loopback() = 0;
  virtual Clock& clock() = 0;
};

}  // namespace dorv::platform
