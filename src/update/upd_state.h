#pragma once
// The update flow's managed state: the status record that pages poll and the
// flag that one update is under way.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/guarded.h"

namespace dorv::update {

struct UpdStatus {
  std::string state;  // empty: "idle"
  std::string current;
  std::string version;
  std::string notes;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string error;
};

struct Upd {
  Guarded<UpdStatus> status;
  std::atomic<bool> busy{false};
};

}  // namespace dorv::update
