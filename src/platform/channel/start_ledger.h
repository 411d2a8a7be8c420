#pragma once
// Who started a navigation or window request of the main window, from what
// the web process extension reports about the main frame's documents, in
// the order it reported it. The web view's decisions name no frame, so the
// program answers from positive evidence only:
//
// - Each main document is reported with its origin; only a document of the
//   platform's own origins counts on its own. A document of any other origin
//   counts only for what the user started in it: a note of a trusted event
//   and the web view's user-gesture flag on the request.
// - The main document reports each link it activates, each form it submits
//   and each window.open it calls, after its own handlers ran (a prevented
//   activation leaves none) and before the request that follows; the first
//   request to that address within kNoteLife takes the note, once.
// - A location change by script cannot be seen (the Location object cannot
//   be wrapped). It is the main document's own when the user's click or key
//   press in that document began just before it (kNoteLife), the request
//   carries the user-gesture flag, and no other document handled a user
//   event or a focus change around it, nor appeared since; or, for a
//   document of the platform's own origins, while no other document (a
//   frame of any kind, loaded or removed) has existed beside it. No popup of
//   the window may be open. Either ground holds only once everything the web
//   process reported up to the request has arrived (confirm).
// - A server's redirect belongs to the main frame's navigation when it
//   leads the main frame's provisional load on; it is the main document's
//   own when the navigation it redirects was.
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
// back and forward).
enum class NavigationKind { link, form, script, other };

// A request the web view is deciding.
struct Request {
  std::string_view url;
  NavigationKind kind = NavigationKind::other;
  bool gesture = false;  // the web view's user-gesture flag
};

// Whose request it is.
struct Verdict {
  using Clock = std::chrono::steady_clock;
  enum class Own { no, yes, once_confirmed };
  Own own = Own::no;
  // For once_confirmed: the document, the ground and when it held.
  std::uint64_t doc = 0;
  bool alone = false;           // no other document beside it; else the user's activation
  Clock::time_point since{};    // the activation
  Clock::time_point decided{};  // the request
};

class StartLedger {
 public:
  using Clock = Verdict::Clock;
  static constexpr auto kNoteLife = std::chrono::milliseconds(500);
  // The web view carries a user gesture on through timers of up to a second.
  static constexpr auto kGestureReach = std::chrono::seconds(1);
  // How long a confirmation may take before its ground counts for nothing.
  static constexpr auto kConfirmWithin = std::chrono::seconds(1);
  static constexpr std::size_t kNotesKept = 16;

  // The main frame holds document doc (new, or back from the page cache);
  // own: its origin is one of the platform's own; others: other documents
  // have existed beside it.
  void document(std::uint64_t doc, bool own, bool others = false);
  // Another document appeared beside the main frame's document doc (a frame
  // was added or loaded), or, with no doc, beside the current one.
  void others(std::optional<std::uint64_t> doc, Clock::time_point now);
  // Another document of the window handled a user event or a focus change.
  void elsewhere(Clock::time_point now);
  // The user's event (a click, a key press) is being dispatched in doc.
  void activation(std::uint64_t doc, Clock::time_point now);
  // The main frame's document doc started a request to url; trusted: by the
  // user's own event.
  void note(std::uint64_t doc, Intent intent, std::string url, bool trusted, Clock::time_point now);

  // Whose navigation the main window is deciding; popups_open: the window
  // has popups open, which could have started it too.
  Verdict navigation(const Request& request, bool popups_open, Clock::time_point now);
  // Whose new window the main window is deciding.
  bool new_window(const Request& request, Clock::time_point now);
  // A once_confirmed verdict after everything reported before its request
  // has arrived; frames: the main document's frames counted then.
  bool confirm(const Verdict& verdict, unsigned frames, Clock::time_point now) const;

  // The main window let a navigation go on (redirect: a server's redirect
  // of one under way), with the verdict it had.
  void allowed(const Verdict& verdict, bool redirect);
  // The main frame's provisional load started, or ended (committed or failed).
  void main_load_started();
  void main_load_ended();
  // Whose redirect to url it is; main_url: where the main frame's
  // provisional load stands now.
  Verdict redirect(std::string_view url, std::string_view main_url, Clock::time_point now);

 private:
  struct Note {
    Intent intent;
    std::string url;
    bool trusted;
    Clock::time_point at;
  };
  struct Chain {
    Verdict verdict;
    int starts = 0;
  };
  bool take(const Request& request, bool (*fits)(Intent), Clock::time_point now);
  Verdict by_script(const Request& request, bool popups_open, Clock::time_point now);
  bool undisturbed_since(Clock::time_point activation) const;

  std::optional<std::uint64_t> doc_;
  bool own_ = false;
  bool others_ = true;  // until a document is known, anything could be
  Clock::time_point others_at_ = Clock::time_point::min();
  Clock::time_point elsewhere_at_ = Clock::time_point::min();
  std::optional<Clock::time_point> activation_;
  std::deque<Note> notes_;
  std::optional<Chain> chain_;
};

}  // namespace dorv::platform
