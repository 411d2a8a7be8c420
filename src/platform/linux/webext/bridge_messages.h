#pragma once
// The messages between the web process extension and the program: page
// calls with their bytes in shared memory, and what the main frame's
// documents start.
//
// identity the program hands each web process's extension as it starts it
//                         (initialization user data): (s version, s SHA-256
//                         of the extension's bytes that the program wrote)
// hello    "dorv-hello" to the web context, once per web process, first of
//                         all: (s SHA-256 of the file the extension was
//                         loaded from, s version given, s digest given); no
//                         reply. An extension whose own digest is not the
//                         one given serves no page.
// call     "dorv-invoke" (s command, s origin, s headers JSON, s JSON payload,
//                         b raw, t raw size, ay raw body up to kInlineBytes)
//                         + a larger raw body as a memfd
// answer   "dorv-answer" (u kind: 0 JSON, 1 bytes, 2 error; t size; s text;
//                         ay bytes up to kInlineBytes) + larger bytes as a
//                         memfd
// consumed "dorv-consumed" (t size): the page has read an answer's bytes and
//                         closed its memfd; no reply
// start    "dorv-start" (u kind, t document, s text, b trusted): what the
//                         main frame's documents start, sent before the
//                         request it tells of (platform/channel/
//                         start_ledger.h); no reply. kind: kStartDocument
//                         (the main frame holds this document now: new, or
//                         back from the page cache; text: its origin),
//                         kStartOthers (another document appeared beside
//                         it), kStartLink, kStartForm, kStartOpen (it
//                         activated a link, submitted a form, called
//                         window.open with the address in text; trusted:
//                         by the user's own event), kStartActivation (the
//                         user's click or key press is being dispatched in
//                         it), kStartElsewhere (another document of the page
//                         handled a user event or a focus change)
//
// The origin is the security origin of the document the called entry point
// was made for, read by the extension itself; it is empty when that document
// is no longer its frame's current one, and "null" for opaque origins.

#include <cstdint>

namespace dorv::platform::bridge {

inline constexpr const char* kCallName = "dorv-invoke";
inline constexpr const char* kAnswerName = "dorv-answer";
inline constexpr const char* kConsumedName = "dorv-consumed";
inline constexpr const char* kCallType = "(ssssbtay)";
inline constexpr const char* kAnswerType = "(utsay)";
inline constexpr const char* kConsumedType = "(t)";
inline constexpr const char* kStartName = "dorv-start";
inline constexpr const char* kStartType = "(utsb)";
inline constexpr unsigned kStartDocument = 0, kStartOthers = 1, kStartLink = 2, kStartForm = 3, kStartOpen = 4,
                          kStartActivation = 5, kStartElsewhere = 6;
inline constexpr unsigned kJson = 0, kBytes = 1, kError = 2;
// The function the extension gives each frame; the entry point script takes
// it and removes it before any page script runs.
inline constexpr const char* kNativeName = "__dorvNative";
// The page's id (the view's page id), read-only, for the window's scripts.
inline constexpr const char* kPageIdName = "__dorvPageId";

// What one page (one view) may have in flight: calls, raw bodies, and JSON
// payloads with headers; past any bound a call is answered "busy" before any
// descriptor is made. A page moves files in 32 MiB pieces a few at a time;
// its JSON is small.
inline constexpr unsigned kCallsInFlight = 64;
inline constexpr std::uint64_t kBodyBytesInFlight = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kTextBytesInFlight = std::uint64_t{16} << 20;

// The largest JSON payload and request headers (as JSON) a call may carry;
// a larger one is refused before it crosses ("payload too large"). The
// commands' named keys are short texts and numbers.
inline constexpr std::uint64_t kJsonPayloadBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kHeaderBytes = std::uint64_t{64} << 10;
// Raw bodies and answers up to this size travel inside their message: for
// them a memfd (made, sealed, passed, mapped, reported read) costs more than
// copying the bytes, and a chat's body and answer are that small.
inline constexpr std::uint64_t kInlineBytes = std::uint64_t{64} << 10;
// Answer bytes the program keeps in shared memory for one view until the
// page has read them; an answer past it is "busy".
inline constexpr std::uint64_t kAnswerBytesWaiting = std::uint64_t{256} << 20;

inline constexpr const char* kIdentityType = "(ss)";
inline constexpr const char* kHelloName = "dorv-hello";
inline constexpr const char* kHelloType = "(sss)";

// The file name of the library that the program writes and WebKit loads.
inline constexpr const char* kLibraryName = "libdorv_webext.so";

}  // namespace dorv::platform::bridge
