#pragma once
// The local AI engine's managed state: one lock around the running engine,
// if any. The lock is held through a whole engine start and its health
// wait, so chats, an import and the exit wait for a start under way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "platform/process.h"

namespace dorv::ai {

// A started engine that has answered its health request.
struct RunningEngine {
  platform::ChildProcess child;  // released: the handle closes, the process stays
  std::filesystem::path exe;     // the engine executable it was started from
  std::uint16_t port = 0;        // on 127.0.0.1
  std::string key;               // 32 lower-case hexadecimal digits, new at each start
};

// How long an engine start waits for the engine to turn healthy.
struct EngineTimings {
  std::chrono::milliseconds poll{400};         // between health requests
  std::chrono::milliseconds give_up{180'000};  // since the start of the wait
  std::chrono::seconds health_timeout{5};      // of one health request
};

struct Ai {
  Guarded<std::optional<RunningEngine>> engine;
  EngineTimings timings;  // fixed at start-up; tests shorten them
};

}  // namespace dorv::ai
