#pragma once
// `dorv_ai_get`: starts or pauses the AI pack download and answers with the
// status record that the page polls ({state, done, total, error}).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "aiget/get_state.h"
#include "aiget/pack_worker.h"
#include "base/call.h"
#include "base/command_table.h"

namespace dorv::aiget {

// What one status request works from.
struct GetContext {
  std::string identifier;                      // the configured application identifier
  std::optional<std::filesystem::path> own;    // the program's own AI folder
  std::optional<std::filesystem::path> found;  // the AI folder to use
  std::string_view manifest;
  WorkerSettings settings;
  // Starts the download thread; fails with a text when it cannot.
  std::function<Result<void>(std::function<void()>)> start_thread;
};

// The command's whole behaviour; it never fails.
OJson ai_get_status(Get& get, const GetContext& ctx, std::string_view action);

// Registers `dorv_ai_get`.
void add_ai_get_command(CommandTable& table);

}  // namespace dorv::aiget
