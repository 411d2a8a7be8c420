#include "main/main_window.h"

#include "base/runtime.h"
#include "main/navigation_policy.h"
#include "main/products.h"
#include "main/splash_script.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "platform/platform.h"
#include "update/update_flow.h"

namespace dorv {

Result<void> setup_main_window(App& app) {
  const Config& config = app.config();
  const Product& product = product_for(config.product_name);

  // The PDF product lists the documents it was started with first.
  if (product.title == "DORV PDF") {
    std::vector<std::filesystem::path> launch;
    if (auto slots = app.state<pdffile::Opened>().slots.lock()) launch = (*slots)->paths;
    pdffile::add_recent_pdfs(app, launch);
  }

  platform::WindowSpec spec;
  spec.label = kMainLabel;
  spec.url = start_url(config.site_host, product);
  spec.title = std::string(product.title);
  spec.width = 1360;
  spec.height = 860;
  spec.min_width = 380;
  spec.min_height = 560;
  spec.top_frame_scripts = {page_global_script(product, config.version), splash_script(config.site_host)};
  // Files dragged onto the window reach the page as web drag-and-drop events.
  spec.intercept_file_drops = false;
  spec.on_navigation = [&app](const platform::Url& url, platform::Starter starter) {
    return on_main_navigation(app, url, starter);
  };
  spec.on_new_window = [&app](const platform::Url& url, platform::Starter starter) {
    return on_main_new_window(app, url, starter);
  };
  spec.on_download = [&app](platform::DownloadRequest& r) { on_main_download(app, r); };

  TRY(window, app.platform().windows().create(spec));
  // Once per launch: a check a little after the window appeared. Nothing
  // waits for it.
  app.runtime().spawn([&app] { update::update_install_flow(app); });
  return {};
}

std::shared_ptr<platform::Window> main_window(const App& app) { return app.platform().windows().find(kMainLabel); }

}  // namespace dorv
