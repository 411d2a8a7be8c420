#pragma once
// The messages between the web process extension and the program, for page
// calls that carry their bytes in shared memory instead of through the
// custom scheme's 8 KiB reads.
//
// call   "dorv-invoke" (s command, s origin, s headers JSON, s JSON payload,
//                       b raw, t raw size) + the raw body as a memfd
// answer "dorv-answer" (u kind: 0 JSON, 1 bytes, 2 error; t size; s text)
//                       + the bytes as a memfd

namespace dorv::platform::bridge {

inline constexpr const char* kCallName = "dorv-invoke";
inline constexpr const char* kAnswerName = "dorv-answer";
inline constexpr const char* kCallType = "(ssssbt)";
inline constexpr const char* kAnswerType = "(uts)";
inline constexpr unsigned kJson = 0, kBytes = 1, kError = 2;
// The function the extension gives each frame; the entry point script takes
// it and removes it before any page script runs.
inline constexpr const char* kNativeName = "__dorvNative";
// The page's id (the view's page id), read-only, for the window's scripts.
inline constexpr const char* kPageIdName = "__dorvPageId";

}  // namespace dorv::platform::bridge
