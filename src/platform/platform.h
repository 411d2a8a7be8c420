#pragma once
// Every operating-system and windowing service the commands use.
#include "platform/dialogs.h"
#include "platform/known_folders.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "platform/window.h"

namespace dorv::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual KnownFolders& folders() = 0;
  virtual Opener& opener() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Windows& windows() = 0;
  virtual SingleInstance& single_instance() = 0;
};

}  // namespace dorv::platform
