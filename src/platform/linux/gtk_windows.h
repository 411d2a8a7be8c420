#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/channel/extension_check.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/posix/code_folder.h"
#include "platform/web_view_recovery.h"
#include "platform/window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _GtkWidget GtkWidget;

namespace dorv::platform {

struct WebViewOptions {
  std::string local_host_page;   // served at dorv://localhost/index.html
  std::string trusted_cert_pem;  // test builds: trusted for trusted_cert_hosts
  std::vector<std::string> trusted_cert_hosts;
  bool console_to_stdout = false;
  // The program's version, which the web process extension is handed with
  // the digest of its bytes.
  std::string program_version;
  // Test builds: the digest handed to the extension in place of the real one.
  std::optional<std::string> handed_digest;
};

class GtkWebWindow;

// The most popups a window may have open at once; a new-window request past
// it opens nothing.
inline constexpr int kPopupsPerWindow = 8;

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
  // The navigation and new-window rules of a view: its own window's, or for
  // a popup (*popup set) those of the window it belongs to.
  const WindowSpec* rules_of(WebKitWebView* view, bool* popup);
  // The label of the window a view belongs to (its own, or its popup's).
  std::string owner_of(WebKitWebView* view);
  // Popups of a window open now (popups of its popups included).
  int popups_of(const std::string& owner);
  void adopt_popup(WebKitWebView* view, const std::string& owner);
  // The web process of a window's view ended: its start page loads again,
  // or, past the reload budget, the stopped page.
  void recover(WebKitWebView* view);
  void forget(const std::string& label);
  void main_closed();

  // Whether a page call that arrived may be served: `held` until the web
  // process extension has announced itself (the call then arrives again),
  // `refused` once the channel cannot serve (answer channel_refusal()).
  enum class ChannelStep { serve, held, refused };
  ChannelStep channel_step(WebKitWebView* view, WebKitUserMessage* msg);
  std::string channel_refusal() const { return check_.refusal(); }
  // An extension announced itself (the hello message).
  void extension_announced(WebKitUserMessage* msg);

 private:
  WebKitWebContext* context();
  // Writes the extension into a folder of this run's own and names it to
  // WebKit with the identity it is handed; false when it cannot be written.
  bool load_extension(WebKitWebContext* ctx);
  void start_announce_wait();
  // The check failed just now: say so, and answer the held calls.
  void channel_failed(const std::string& why);
  void release_held_calls();

  // One window, by its label: what it was made with, its object while it is
  // open, the popups that belong to it open now (popups of its popups
  // included) and its reload budget. A record stays when its window closes:
  // the window's popups may outlive it and keep its rules, and a window made
  // again under the label goes on with its counts.
  struct WindowRecord {
    std::optional<WindowSpec> spec;        // none where no window was made under the label
    std::shared_ptr<GtkWebWindow> window;  // null once the window closed
    int open_popups = 0;
    ReloadBudget reloads;
  };
  using WindowRecords = std::map<std::string, WindowRecord>;
  // A view of a window or of a popup: its own label (its window's, or
  // "popup-N") and the record of the window it belongs to.
  struct ViewRecord {
    std::string label;
    WindowRecords::iterator window;
    bool popup = false;
  };
  // The view's record, or null; m_ held.
  const ViewRecord* view_record(WebKitWebView* view) const;

  WebViewOptions options_;
  GObjectPtr<WebKitWebContext> ctx_;
  IpcHooks ipc_;
  std::mutex m_;
  WindowRecords windows_;
  std::map<WebKitWebView*, ViewRecord> views_;
  int popups_made_ = 0;
  std::string main_label_;
  std::unique_ptr<posix::CodeFolder> extension_folder_;
  ExtensionCheck check_;
  bool announce_wait_started_ = false;
  std::vector<std::pair<GObjectPtr<WebKitWebView>, GObjectPtr<WebKitUserMessage>>> held_calls_;
};

}  // namespace dorv::platform
