#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace dorv::platform {

struct WebViewOptions {
  std::string local_host_page;   // served at dorv://localhost/index.html
  std::string trusted_cert_pem;  // test builds: trusted for trusted_cert_host
  std::string trusted_cert_host;
  bool console_to_stdout = false;
  // The folder of the web process extension that moves page calls through
  // shared memory; without it calls go through the custom scheme alone.
  std::string extension_dir;
};

class GtkWebWindow;

// Windows with WebKitGTK web views, the GTK main loop, and the page channel.
class GtkWindows : public Windows {
 public:
  explicit GtkWindows(WebViewOptions options);
  ~GtkWindows() override;

  void set_ipc(IpcHooks hooks) override { ipc_ = std::move(hooks); }
  Result<std::shared_ptr<Window>> create(const WindowSpec& spec) override;
  std::shared_ptr<Window> find(const std::string& label) override;
  int run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void post(std::function<void()> fn) override;

  // Used by the signal handlers.
  const IpcHooks& ipc() const { return ipc_; }
  std::string label_of(WebKitWebView* view);
  const WindowSpec* spec_of(WebKitWebView* view);
  void adopt_popup(WebKitWebView* view);
  void forget(const std::string& label);
  void main_closed();

 private:
  WebKitWebContext* context();
  WebViewOptions options_;
  GObjectPtr<WebKitWebContext> ctx_;
  IpcHooks ipc_;
  std::mutex m_;
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;
  std::map<WebKitWebView*, std::string> labels_;
  std::map<std::string, WindowSpec> specs_;
  int popups_ = 0;
  std::string main_label_;
};

}  // namespace dorv::platform
