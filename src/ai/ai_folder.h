#pragma once
// The AI folder: where the engine, the language model and the optional
// vision projector lie. One folder serves the whole product family: each
// product looks in its own local data folder first, then in its siblings'.
// Nothing here keeps state; every question reads the file system afresh.
//
// The engine executable is "llama-server" on Linux ("llama-server.exe" on
// Windows), beside its shared libraries.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "platform/fs.h"

namespace dorv::ai {

// The data folders searched for a usable AI folder, in this order.
inline constexpr std::array<std::string_view, 8> SIBLING_APP_IDS = {
    "com.quorvelbuild.dorvpdf",      "com.quorvelbuild.dorvforma", "com.quorvelbuild.dorvreview",
    "com.quorvelbuild.dorvmaterial", "com.quorvelbuild.dorv4d",    "com.quorvelbuild.dorv5d",
    "com.quorvelbuild.dorvdraw",     "com.quorvelbuild.dorvmodel",
};

#ifdef _WIN32
inline constexpr const char* kEngineExeName = "llama-server.exe";
#else
inline constexpr const char* kEngineExeName = "llama-server";
#endif
inline constexpr const char* kModelName = "model.gguf";
inline constexpr const char* kProjectorName = "mmproj.gguf";
inline constexpr const char* kEngineMarkerName = "engine.ok";

// Names an existing object that is not a folder; links are followed.
bool is_file(fs::FileSystem& files, const std::filesystem::path& p);

// The program's own AI folder (local data folder / "ai"); none when the local
// data folder cannot be resolved. It need not exist.
std::optional<std::filesystem::path> ai_dir(const App& app);

// The AI folder to use: the own one when usable, else the first usable
// sibling's, else the own one whatever it holds.
std::optional<std::filesystem::path> find_ai_dir(const App& app);

// The folder's engine executable and "model.gguf" are files.
bool is_ai_folder(fs::FileSystem& files, const std::filesystem::path& dir);

// Where the folder's engine executable lies: inside the engine folder that
// "engine.ok" names when that holds one, else at the top level. Always a
// path, whether or not it exists.
std::filesystem::path engine_exe_path(fs::FileSystem& files, const std::filesystem::path& dir);

struct Readiness {
  bool ready = false;
  bool vision = false;
};
Readiness ai_readiness(const App& app);

// "e-" and the first 12 characters of the digest, ASCII lower-cased.
std::string engine_dir_name(std::string_view sha256_hex);

// The trimmed text of "engine.ok" when it is a well-formed engine folder
// name ("e-" then ASCII letters, digits and "-"); none otherwise.
std::optional<std::string> engine_marker(fs::FileSystem& files, const std::filesystem::path& dir);

}  // namespace dorv::ai
