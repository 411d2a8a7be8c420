#include "platform/channel/start_ledger.h"

#include <algorithm>

namespace dorv::platform {

namespace {

// A form's address without its query and fragment: a GET submission
// carries its fields as the query.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

void StartLedger::document(std::uint64_t doc, bool own, bool others) {
  doc_ = doc;
  own_ = own;
  others_ = others;
  others_at_ = Clock::time_point::min();
  activation_.reset();
  notes_.clear();
  chain_.reset();  // the main frame's navigation ended in this document
}

void StartLedger::others(std::optional<std::uint64_t> doc, Clock::time_point now) {
  if (doc && doc != doc_) return;
  others_ = true;
  others_at_ = now;
}

void StartLedger::elsewhere(Clock::time_point now) { elsewhere_at_ = now; }

void StartLedger::activation(std::uint64_t doc, Clock::time_point now) {
  if (doc == doc_) activation_ = now;
}

void StartLedger::note(std::uint64_t doc, Intent intent, std::string url, bool trusted, Clock::time_point now) {
  if (doc != doc_) return;  // a document that is no longer the main frame's
  notes_.push_back({intent, std::move(url), trusted, now});
  while (notes_.size() > kNotesKept) notes_.pop_front();
}

bool StartLedger::take(const Request& request, bool (*fits)(Intent), Clock::time_point now) {
  std::erase_if(notes_, [&](const Note& n) { return now - n.at > kNoteLife; });
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) {
    if (!fits(n.intent)) return false;
    // Another origin's document counts only for what the user did there.
    if (!own_ && !(n.trusted && request.gesture)) return false;
    return n.intent == Intent::form ? without_query(n.url) == without_query(request.url) : n.url == request.url;
  });
  if (it == notes_.end()) return false;
  notes_.erase(it);
  return true;
}

bool StartLedger::undisturbed_since(Clock::time_point activation) const {
  // A frame that handled an event around the user's one may carry the
  // user's gesture (a focus change reaches it inside that event), and a
  // document that appeared since may be what navigates.
  return elsewhere_at_ + kGestureReach < activation && others_at_ < activation;
}

Verdict StartLedger::by_script(const Request& request, bool popups_open, Clock::time_point now) {
  Verdict v;
  if (!doc_ || popups_open) return v;
  v.doc = *doc_;
  v.decided = now;
  if (activation_ && request.gesture && now - *activation_ <= kNoteLife && undisturbed_since(*activation_)) {
    v.own = Verdict::Own::once_confirmed;
    v.since = *activation_;
    activation_.reset();  // one change of location per activation
    return v;
  }
  if (own_ && !others_) {
    v.own = Verdict::Own::once_confirmed;
    v.alone = true;
    v.since = now;
    return v;
  }
  return Verdict{};
}

Verdict StartLedger::navigation(const Request& request, bool popups_open, Clock::time_point now) {
  Verdict yes{Verdict::Own::yes};
  switch (request.kind) {
    case NavigationKind::link:
      return take(
                 request, [](Intent i) { return i == Intent::link; }, now)
                 ? yes
                 : Verdict{};
    case NavigationKind::form:
      return take(
                 request, [](Intent i) { return i == Intent::form; }, now)
                 ? yes
                 : Verdict{};
    case NavigationKind::script:
      // window.open(url, "_self") and a link's own frame name lead here too.
      if (take(
              request, [](Intent i) { return i != Intent::form; }, now))
        return yes;
      return by_script(request, popups_open, now);
    case NavigationKind::other: return Verdict{};
  }
  return Verdict{};
}

bool StartLedger::new_window(const Request& request, Clock::time_point now) {
  return take(
      request, [](Intent) { return true; }, now);
}

bool StartLedger::confirm(const Verdict& v, unsigned frames, Clock::time_point now) const {
  if (v.own == Verdict::Own::yes) return true;
  if (v.own != Verdict::Own::once_confirmed || doc_ != v.doc || now - v.decided > kConfirmWithin) return false;
  return v.alone ? !others_ && frames == 0 : undisturbed_since(v.since);
}

void StartLedger::allowed(const Verdict& verdict, bool redirect) {
  if (redirect) return;  // the navigation under way goes on
  if (verdict.own != Verdict::Own::no) {
    chain_ = Chain{verdict};
  } else if (chain_ && chain_->starts == 0) {
    // Perhaps another navigation of the main frame, before the own one
    // started: which load is whose can no longer be told.
    chain_.reset();
  }
}

void StartLedger::main_load_started() {
  if (chain_ && ++chain_->starts > 1) chain_.reset();  // a second navigation replaced the own one
}

void StartLedger::main_load_ended() { chain_.reset(); }

Verdict StartLedger::redirect(std::string_view url, std::string_view main_url, Clock::time_point now) {
  if (!chain_ || chain_->starts != 1 || url != main_url) return Verdict{};
  Verdict v = chain_->verdict;
  v.decided = now;
  chain_.reset();  // refused here, the navigation ends
  return v;
}

}  // namespace dorv::platform
