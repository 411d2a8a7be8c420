#pragma once
// The AI pack download worker: the body of the download thread. A run probes
// every item's size, then downloads each missing item into its ".part" file
// with resume, falls back between the addresses with growing waits, checks
// the finished file's SHA-256 digest and only then installs it. Everything a
// later run needs lives in the target folder, so a run resumes from what an
// earlier one (or an earlier program) left there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "aiget/get_state.h"
#include "aiget/pack_items.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/platform.h"

namespace dorv::aiget {

// How a run talks to the servers and how long it waits between attempts.
// The files and the HTTP client are the platform's.
struct WorkerSettings {
  platform::HttpSettings http;
  // After a failed attempt the worker waits wait_unit times the failures in a
  // row (at least once), in steps of wait_step, watching for a pause.
  std::chrono::milliseconds wait_unit{2000};
  std::chrono::milliseconds wait_step{100};
};

// The most a whole pack may hold: 12 GiB.
inline constexpr std::uint64_t kPackMaxBytes = 12ull << 30;
// Attempts in a row without progress that end a run.
inline constexpr int kMaxFailures = 5;
// The failure of an attempt whose answer brought no byte of the body.
inline constexpr const char* kNoDataText = "no data";

// The thread's body. `get` holds the thread's own references to the shared
// parts; `running` is set by the caller and cleared here at the very end.
// The platform outlives every run. An item whose target name is not one
// plain name fails every run before anything is written.
void ai_pack_download_worker(platform::Platform& platform, std::vector<PackItem> items, std::filesystem::path target,
                             Get get, WorkerSettings settings);

// The bytes of item i on disk: its probed size once installed, else its part
// file's size capped at the probed size (0 when there is none).
std::uint64_t aiget_part_size(fs::FileSystem& files, const std::filesystem::path& target,
                              const std::vector<PackItem>& items, const std::vector<std::uint64_t>& sizes,
                              std::size_t i);

}  // namespace dorv::aiget
