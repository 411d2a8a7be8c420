#pragma once
// What a window does when its web view's web process ended (killed, or out
// of memory): it loads its start page again, but at most kReloads times
// within kWindow; past that it shows a short page with a reload link
// instead, so a page that brings its process down at once cannot keep the
// machine busy.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace dorv::platform {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReloads = 3;
  static constexpr auto kWindow = std::chrono::minutes(1);
  // True: reload now (and count it); false: show the stopped page.
  bool take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The page shown in place of the start page: what happened, in the
// product's name, and a link that loads the start page again.
std::string stopped_page(std::string_view product, std::string_view start_url);

}  // namespace dorv::platform
