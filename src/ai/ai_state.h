#pragma once
// The local AI engine's managed state: one lock around the running engine,
// if any. The lock is held through a whole engine start and its health
// wait, so chats and an import wait for a start under way; the exit waits
// only briefly and ends the engine being started instead.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/open_requests.h"
#include "base/guarded.h"
#include "platform/process.h"

namespace dorv::ai {

// A started engine that has answered its health request.
struct RunningEngine {
  std::shared_ptr<platform::Child> child;  // released: the handle closes, the process stays
  std::filesystem::path exe;               // the engine executable it was started from
  std::uint16_t port = 0;                  // on 127.0.0.1
  std::string key;                         // 32 lower-case hexadecimal digits, new at each start
};

// Where a request to a healthy engine goes: the engine's process, which
// must hold the other end of every connection, its port and its key.
struct EngineAddress {
  std::shared_ptr<platform::Child> child;
  std::uint16_t port = 0;
  std::string key;
};

// How long an engine start waits for the engine to turn healthy.
struct EngineTimings {
  std::chrono::milliseconds poll{400};             // between health requests
  std::chrono::milliseconds give_up{180'000};      // the whole start, its last request included
  std::chrono::milliseconds health_timeout{5000};  // of one health request
};

// The engine a start is waiting for, reachable without the engine lock: the
// exit ends it there instead of waiting for the start. Once closed, no
// engine starts any more.
class StartingEngine {
 public:
  // Takes note of the child; false once closed (the caller ends it).
  bool hold(std::shared_ptr<platform::Child> child);
  void release();
  bool closed();
  // Ends the child being started, if any, and refuses every later start.
  void close();
  // Lets starts happen again (the exit that closed it did not happen).
  void reopen();

 private:
  std::mutex m_;
  std::shared_ptr<platform::Child> child_;
  bool closed_ = false;
};

struct Ai {
  Guarded<std::optional<RunningEngine>> engine;
  StartingEngine starting;
  OpenRequests requests;  // the exit shuts them down
  EngineTimings timings;  // fixed at start-up; tests shorten them
};

}  // namespace dorv::ai
