#pragma once
// The AI pack download's managed state. Each part sits in its own shared
// cell: the download thread holds its own reference to every part, so a part
// lives as long as its last holder, and the status poll never waits for the
// download except on `gate`, which the thread holds only while ending a run.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/guarded.h"

namespace dorv::aiget {

struct Progress {
  std::atomic<std::uint64_t> done{0};   // bytes on disk, as the worker counts them
  std::atomic<std::uint64_t> total{0};  // the last probed sum; 0 = not yet known
  std::atomic<bool> paused{false};      // a pause is asked for
};

struct Get {
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);      // a worker lives
  std::shared_ptr<Guarded<std::string>> last_error = std::make_shared<Guarded<std::string>>();  // empty: none
  std::shared_ptr<std::atomic<bool>> again = std::make_shared<std::atomic<bool>>(false);        // start while running
  // Makes the start and pause actions and the worker's end of a run
  // exclusive. Taken before the `last_error` lock, never after it.
  std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();
};

}  // namespace dorv::aiget
