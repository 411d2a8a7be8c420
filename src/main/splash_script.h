#pragma once
// The opening overlay: a page script that the main window runs at the start
// of every top-level document. It shows the logo and the word "DORV" once
// per origin per program run, on the maker's site and its subdomains only,
// and takes itself away when the page has loaded (at least 1800 ms, at most
// 6000 ms before the fade starts).
#include <string>
#include <string_view>

namespace dorv {

// SPLASH_SCRIPT for a site host; the host goes into the script as a string
// literal, so no text of it can become code.
std::string splash_script(std::string_view site_host);

}  // namespace dorv
