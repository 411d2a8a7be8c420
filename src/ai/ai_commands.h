#pragma once
// The page commands of the local AI: dorv_ai_ready (is an AI folder usable,
// can it see pictures), dorv_ai_add (import an AI folder the user picks) and
// dorv_ai (relay one chat request to the engine).
#include <cstddef>
#include <filesystem>
#include <span>

#include "ai/ai_folder.h"
#include "base/command_table.h"

namespace dorv::ai {

// The chat body's size limits, in bytes.
inline constexpr std::size_t kMaxChatBody = 25'165'824;

// {"ready":<bool>,"vision":<bool>}
OJson ai_ready_json(const Readiness& r);

// The folder picker's title: the product name, then " · ai".
std::string import_dialog_title(const Config& config);

// Lets the user pick an AI folder (or the data folder that holds one) and
// copies its top-level files into target, after stopping the engine. A
// cancelled dialog is no error. Blocking.
Result<void> import_ai_folder(App& app, const std::filesystem::path& target);

// The engine step, then the chat request with the body unchanged; each wait
// of the request is bounded by the chat's time-out, not the whole answer.
// When the engine's port turns out to be another program's, that engine is
// ended and the chat goes to a new one, once. Blocking.
Result<Bytes> ai_chat_job(App& app, std::span<const std::uint8_t> body);

void add_ai_commands(CommandTable& table);

}  // namespace dorv::ai
