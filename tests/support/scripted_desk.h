#pragma once
// A desktop for tests of commands and services: the scripted platform
// rooted in a fresh temporary folder, the DORV Model edition's
// configuration, and an App over them.
#include <string_view>

#include "base/app.h"
#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"
#include "temp_dir.h"

namespace dorv::test {

struct ScriptedDesk {
  explicit ScriptedDesk(std::string_view prefix) : tmp(prefix) {}

  TempDir tmp;
  platform::ScriptedPlatform plat{tmp.path()};
  Config config = [] {
    Config c;
    c.product_name = "DORV Model";
    c.identifier = "com.quorvelbuild.dorvmodel";
    return c;
  }();
  Runtime runtime;
  App app{config, plat, runtime};
};

}  // namespace dorv::test
