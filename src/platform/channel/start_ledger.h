#pragma once
// Who started a navigation or window request of the main window, from what
// the web process extension reports about the main frame's documents, in
// the order it reported it. The web view's decisions name no frame, so the
// program answers from positive evidence only:
//
// - The main frame's current document reports each link it activates, each
//   form it submits and each window.open it calls, before the request that
//   follows; a request to that address within kNoteLife takes the note
//   (once).
// - A location change by script cannot be seen (the Location object cannot
//   be wrapped); it is the main document's own only while nothing else could
//   have started it: no other document (a frame of any kind, loaded or
//   removed) has existed beside that document since it began, and no popup
//   of the window is open.
//
// The reports and the decisions arrive in the order the web process sent
// them, so each decision sees the state at the time its request started,
// not a later one. Main thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

enum class Intent { link, form, open };

// What kind of navigation the web view is deciding: a link activation, a
// form submission, a script's change of location, or any other (reload,
// back and forward, a server's redirect).
enum class NavigationKind { link, form, script, other };

class StartLedger {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kNoteLife = std::chrono::seconds(10);
  static constexpr std::size_t kNotesKept = 16;

  // The main frame holds document doc (new, or back from the page cache);
  // others: other documents have existed beside it.
  void document(std::uint64_t doc, bool others = false);
  // Another document appeared beside the main frame's document doc, or, with
  // no doc, beside the current one.
  void others(std::optional<std::uint64_t> doc = std::nullopt);
  // The main frame's document doc started a request to url.
  void note(std::uint64_t doc, Intent intent, std::string url, Clock::time_point now);

  // True when the main frame's own document started the navigation to url.
  bool navigation(std::string_view url, NavigationKind kind, bool popups_open, Clock::time_point now);
  // True when the main frame's own document asked for the new window.
  bool new_window(std::string_view url, Clock::time_point now);

 private:
  struct Note {
    Intent intent;
    std::string url;
    Clock::time_point at;
  };
  bool take(std::string_view url, bool (*fits)(Intent), Clock::time_point now);

  std::optional<std::uint64_t> doc_;
  bool others_ = true;  // until a document is known, anything could be
  std::deque<Note> notes_;
};

}  // namespace dorv::platform
