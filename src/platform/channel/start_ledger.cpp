#include "platform/channel/start_ledger.h"

#include <algorithm>

namespace dorv::platform {

namespace {

// A form's address without its query and fragment: a GET submission
// carries its fields as the query.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

void StartLedger::document(std::uint64_t doc, bool others) {
  doc_ = doc;
  others_ = others;
  notes_.clear();
}

void StartLedger::others(std::optional<std::uint64_t> doc) {
  if (!doc || doc == doc_) others_ = true;
}

void StartLedger::note(std::uint64_t doc, Intent intent, std::string url, Clock::time_point now) {
  if (doc != doc_) return;  // a document that is no longer the main frame's
  notes_.push_back({intent, std::move(url), now});
  while (notes_.size() > kNotesKept) notes_.pop_front();
}

bool StartLedger::take(std::string_view url, bool (*fits)(Intent), Clock::time_point now) {
  std::erase_if(notes_, [&](const Note& n) { return now - n.at > kNoteLife; });
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) {
    if (!fits(n.intent)) return false;
    return n.intent == Intent::form ? without_query(n.url) == without_query(url) : n.url == url;
  });
  if (it == notes_.end()) return false;
  notes_.erase(it);
  return true;
}

bool StartLedger::navigation(std::string_view url, NavigationKind kind, bool popups_open, Clock::time_point now) {
  switch (kind) {
    case NavigationKind::link:
      return take(
          url, [](Intent i) { return i == Intent::link; }, now);
    case NavigationKind::form:
      return take(
          url, [](Intent i) { return i == Intent::form; }, now);
    case NavigationKind::script:
      // window.open(url, "_self") and a link's own frame name lead here too.
      if (take(
              url, [](Intent i) { return i != Intent::form; }, now))
        return true;
      return doc_.has_value() && !others_ && !popups_open;
    case NavigationKind::other: return false;
  }
  return false;
}

bool StartLedger::new_window(std::string_view url, Clock::time_point now) {
  return take(
      url, [](Intent) { return true; }, now);
}

}  // namespace dorv::platform
