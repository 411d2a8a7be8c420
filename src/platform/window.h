#pragma once
// The one native window with its web view, the event loop that owns the main
// thread, and the channel through which pages call the program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/call.h"
#include "base/result.h"

namespace dorv::platform {

// Thread-safe: calls from other threads are carried to the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Runs a script in the top frame of the window's page; the result is not
  // awaited.
  virtual void eval(const std::string& script) = 0;
};

enum class NewWindow { allow, deny };

// An address as the web view parsed it: the scheme without its colon, the
// host (lower case for https; empty when the address has none), the text.
struct Url {
  std::string scheme;
  std::string host;
  std::string text;
};

// Who started a navigation or a window request, as the web view can show
// it. `main_document`: positive evidence that the main window's main frame's
// own document started it (its link, form, window.open or location change,
// or a server's redirect of one of these), and, for a document that is not
// of the platform's own origins, that the user started it there. Anything
// else (another frame of any origin, a popup, a document that is gone, no
// evidence) is `other`.
enum class Starter { main_document, other };

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;  // proposed; the handler may change it
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::vector<std::string> top_frame_scripts;  // at document start, in order
  bool intercept_file_drops = true;
  // true: the navigation goes on; false: it is refused. The window's popups
  // are judged by the same rules, always as `other`.
  std::function<bool(const Url& url, Starter starter)> on_navigation;
  std::function<NewWindow(const Url& url, Starter starter)> on_new_window;  // popups
  std::function<void(DownloadRequest&)> on_download;
};

// Who is calling, as the web view knows it before it reads the body.
struct Caller {
  std::string origin;        // the request's Origin header; empty when absent
  std::string window_label;  // the label of the window holding the calling view
  std::string command;
};

struct IpcHooks {
  // Decides before anything else happens; a text refuses the call with it.
  std::function<std::optional<std::string>(const Caller&)> admit;
  // Receives an admitted call. Returns false when no command of that name
  // exists: the call is then answered "Command X not found".
  std::function<bool(Call&&)> deliver;
  // The channel cannot serve pages in this run (why: a sentence that says
  // what went wrong); every page call is refused from then on. Called once,
  // on the main thread: the program tells the user.
  std::function<void(const std::string& why)> unavailable;
  // True when the pages of that origin in the window of that label are the
  // platform's own (those granted commands): only such a main document
  // hands addresses to the system by itself; one of any other origin only
  // for what the user started in it.
  std::function<bool(const std::string& origin, const std::string& window_label)> own_origin;
};

class Windows {
 public:
  virtual ~Windows() = default;
  virtual void set_ipc(IpcHooks hooks) = 0;
  virtual Result<std::shared_ptr<Window>> create(const WindowSpec& spec) = 0;
  // The window with that label, while it exists. Any thread.
  virtual std::shared_ptr<Window> find(const std::string& label) = 0;
  // Runs the event loop: on_ready once it runs, on_exit when the last window
  // closed, or the system asked the program to end, and the loop is about to
  // end. A request to end is SIGTERM, SIGINT or SIGHUP on Linux, the end of
  // the session (WM_ENDSESSION) on Windows.
  virtual int run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // Queues work for the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace dorv::platform
