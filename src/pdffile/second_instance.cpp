/*
 * Handles a later launch of the program. Its file arguments go into the running copy's recent list
 * and Opened, then the main window is raised and its page is told which new slots to load.
 */
#include "pdffile/second_instance.h"

#include "pdffile/launch.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "platform/platform.h"

namespace dorv::pdffile {

std::string more_files_script(const std::vector<std::uint64_t>& slots) {
  // The guard makes the call do nothing when the page has no hook; slots 3 and 7 give
  // "window.__dorvPdfMore && window.__dorvPdfMore([3,7]);".
  std::string s = "window.__dorvPdfMore && window.__dorvPdfMore([";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(slots[i]);
  }
  return s + "]);";
}

void on_second_instance(App& app, platform::SecondLaunch launch) {
  auto paths = second_launch_paths(app.platform().files(), launch.args, launch.cwd);
  add_recent_pdfs(app, paths);
  auto slots = register_opened(app.state<Opened>(), paths);
  auto window = app.platform().windows().find("main");
  // Without the window, the files stay recorded and registered but no page is told.
  if (!window) return;
  window->unminimize();
  window->show();
  window->focus();
  if (!slots.empty()) window->eval(more_files_script(slots));
}

}  // namespace dorv::pdffile
