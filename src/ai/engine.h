#pragma once
// The local AI engine's process: started on demand from the AI folder on a
// free loopback port with a key of its own, kept between chats, started
// again when it has ended or its executable has changed, stopped when an AI
// folder is imported and when the program exits.
#include <chrono>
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
// The most ports one start tries while other programs keep taking them.
inline constexpr int kEnginePortTries = 3;
// The engine reads its key from this variable of its environment; on the
// command line every local user could read it.
inline constexpr const char* kEngineKeyVariable = "LLAMA_API_KEY";
// The longest the exit waits for a start under way before it ends the
// engine being started.
inline constexpr std::chrono::seconds kExitWait{2};

// The engine's arguments, in the order it is given them. The key is not
// among them: it goes in the environment.
std::vector<std::string> engine_args(fs::FileSystem& files, const std::filesystem::path& dir, std::uint16_t port,
                                     std::string_view gpu_layers);

// 32 lower-case hexadecimal digits from the system's random source.
Result<std::string> make_engine_key();

// Starts an engine for the folder and waits until it answers its health
// request. Nothing goes out on a connection whose other end is not the
// engine's; when another program holds the engine's port, the engine is
// ended and started again on another free port, at most kEnginePortTries
// times. The give-up of the application's timings bounds the whole start.
// Errors: the port's or the process start's system text,
// kEnginePortTakenText (code wrong_peer) after the last port, the system's
// text when it cannot tell who holds a connection's other end, or
// kEngineStartFailedText when it ended or stayed unhealthy, or the exit has
// begun. A failed start leaves its processes terminated.
Result<RunningEngine> start_ai_server(App& app, const std::filesystem::path& dir, const std::filesystem::path& exe,
                                      std::string_view gpu_layers);

// The first step of every chat: reuses the running engine or starts one,
// all layers on the GPU first, then none. Errors: "busy", "no folder",
// "no local AI", or the second start's error. Blocks, holding the engine
// lock, for as long as a start takes; run it as a blocking job.
Result<EngineAddress> engine_step(App& app);

// Ends the running engine if it is still the one with this process: it no
// longer serves on its port (another program holds it), so the next engine
// step starts a new one.
void retire_engine(App& app, const platform::Child& child);

// Stops the running engine, if any, and leaves none; waits for a start under
// way to finish first. Does nothing when the engine state is not
// registered or its lock is broken. Any thread; the import calls it.
void stop_ai_server(App& app);

// The same for the program's exit and the self-update's restart: ends an
// engine being started at once and refuses every later start, shuts down
// every engine connection in use, then waits at most kExitWait for the lock
// to stop a running engine.
void stop_ai_server_at_exit(App& app);

// After a self-update's restart failed and the program goes on: the engine
// may be started again, as before stop_ai_server_at_exit.
void allow_ai_server_again(App& app);

}  // namespace dorv::ai
