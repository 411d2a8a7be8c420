#pragma once
// The local AI engine's managed state: one lock around the running engine,
// if any.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace dorv::ai {

struct RunningEngine {
  int pid = -1;
  std::filesystem::path exe;
  std::uint16_t port = 0;
  std::string key;
};

struct Ai {
  Guarded<std::optional<RunningEngine>> engine;
};

}  // namespace dorv::ai
