#pragma once
// The local AI engine's process: started on demand from the AI folder on a
// free loopback port with a key of its own, kept between chats, started
// again when it has ended or its executable has changed, stopped when an AI
// folder is imported and when the program exits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_state.h"
#include "base/app.h"
#include "base/result.h"
#include "platform/fs.h"

namespace dorv::ai {

inline constexpr const char* kEngineStartFailedText = "the local AI could not start";

// Where a healthy engine listens, and the key its requests carry.
struct EngineAddress {
  std::uint16_t port = 0;
  std::string key;
};

// The engine's arguments, in the order it is given them.
std::vector<std::string> engine_args(fs::FileSystem& files, const std::filesystem::path& dir, std::uint16_t port,
                                     std::string_view key, std::string_view gpu_layers);

// 32 lower-case hexadecimal digits from the system's random source.
Result<std::string> make_engine_key();

// Starts an engine for the folder and waits until it answers its health
// request. Errors: the port's or the process start's system text, or
// kEngineStartFailedText when it ended or stayed unhealthy (it is then
// terminated).
Result<RunningEngine> start_ai_server(fs::FileSystem& files, const std::filesystem::path& dir,
                                      const std::filesystem::path& exe, std::string_view gpu_layers,
                                      const EngineTimings& timings = {});

// The first step of every chat: reuses the running engine or starts one,
// all layers on the GPU first, then none. Errors: "busy", "no folder",
// "no local AI", or the second start's error. Blocks, holding the engine
// lock, for as long as a start takes; run it as a blocking job.
Result<EngineAddress> engine_step(App& app);

// Stops the running engine, if any, and leaves none; waits for a start under
// way to finish first. Does nothing when the engine state is not
// registered or its lock is broken. Any thread; the exit event, the import
// and the self-update before its restart call it.
void stop_ai_server(App& app);

}  // namespace dorv::ai
