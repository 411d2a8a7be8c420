/*
 * Escapes text for the stopped page, and keeps a sliding window of recent reload times to decide
 * when to stop reloading.
 */
#include "platform/web_view_recovery.h"

namespace dorv::platform {

namespace {

// Escapes the five HTML-special characters, so the text is safe inside element content and
// double-quoted attributes.
std::string html_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Example: reloads at 0 s, 10 s and 20 s; one at 30 s is refused; at 60 s the 0 s entry is exactly
// kWindow old, so it is dropped and that reload is taken. Refused calls are not recorded.
bool ReloadBudget::take(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= static_cast<std::size_t>(kReloads)) return false;
  recent_.push_back(now);
  return true;
}

std::string stopped_page(std::string_view product, std::string_view start_url) {
  std::string name = html_text(product);
  return "<!doctype html><meta charset=utf-8><title>" + name +
         "</title><body style=\"font: 16px sans-serif; margin: 3em\"><p>The page stopped working in " + name +
         ".</p><p><a id=\"reload\" href=\"" + html_text(start_url) + "\">Reload</a></p>";
}

}  // namespace dorv::platform
