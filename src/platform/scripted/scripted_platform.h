#pragma once
// A platform whose answers a test sets beforehand and whose calls it can read
// back afterwards. Files stay real: tests point the folders at a temporary
// tree, or put a FaultyFileSystem over the disk.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process_env.h"

namespace dorv::platform {

class ScriptedFolders : public KnownFolders {
 public:
  std::optional<std::filesystem::path> documents_dir, home_dir, downloads_dir, data_home;
  std::optional<std::filesystem::path> documents() override { return documents_dir; }
  std::optional<std::filesystem::path> home() override { return home_dir; }
  std::optional<std::filesystem::path> downloads() override { return downloads_dir; }
  std::optional<std::filesystem::path> app_data(const std::string& id) override;
  std::optional<std::filesystem::path> local_app_data(const std::string& id) override;
};

class ScriptedOpener : public Opener {
 public:
  struct Request {
    std::string what;  // "url", "folder" or "reveal"
    std::string target;
  };
  std::optional<std::string> fail_with;  // every request fails with this text
  std::vector<std::string> vfs_schemes;  // what file_schemes answers
  std::vector<Request> requests();
  Result<void> open_url(const std::string& url) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<void> reveal(const std::filesystem::path& file) override;
  std::vector<std::string> file_schemes() const override { return vfs_schemes; }

 private:
  Result<void> record(std::string what, std::string target);
  std::mutex m_;
  std::vector<Request> requests_;
};

class ScriptedDialogs : public Dialogs {
 public:
  // Queued answers, taken in order; an empty queue answers cancel / false.
  void answer_path(std::optional<std::filesystem::path> p);
  void answer_message(bool yes);
  std::vector<SaveDialog> save_dialogs();
  std::vector<std::string> folder_titles();
  std::vector<MessageDialog> messages();

  std::optional<std::filesystem::path> save_file(const SaveDialog& d) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  bool message(const MessageDialog& d) override;

 private:
  std::mutex m_;
  std::deque<std::optional<std::filesystem::path>> paths_;
  std::deque<bool> replies_;
  std::vector<SaveDialog> saves_;
  std::vector<std::string> folders_;
  std::vector<MessageDialog> messages_;
};

class ScriptedWindow : public Window {
 public:
  explicit ScriptedWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::string title() override;
  void set_title(const std::string& t) override;
  void unminimize() override { note("unminimize"); }
  void show() override { note("show"); }
  void focus() override { note("focus"); }
  void eval(const std::string& script) override { note("eval:" + script); }
  // Everything done to the window, in order ("show", "eval:<script>", ...).
  std::vector<std::string> actions();
  // Every title set, in order.
  std::vector<std::string> titles();

 private:
  void note(std::string a);
  std::string label_;
  std::mutex m_;
  std::string title_;
  std::vector<std::string> actions_;
  std::vector<std::string> titles_;
};

class ScriptedWindows : public Windows {
 public:
  std::optional<std::string> create_fails_with;
  std::vector<WindowSpec> created;
  IpcHooks ipc;

  void set_ipc(IpcHooks hooks) override { ipc = std::move(hooks); }
  Result<std::shared_ptr<Window>> create(const WindowSpec& spec) override;
  std::shared_ptr<Window> find(const std::string& label) override;
  int run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void post(std::function<void()> fn) override { fn(); }  // runs at once
  // Called by run() after the setup hook; its answer is run()'s exit code.
  std::function<int()> while_running;
  // Closes a window, as the user would.
  void close(const std::string& label);

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<ScriptedWindow>> windows_;
};

class ScriptedSingleInstance : public SingleInstance {
 public:
  InstanceRole role = InstanceRole::first;
  std::function<void(SecondLaunch)> on_second;
  // Launches that arrive the moment the claim is made, before the
  // application exists.
  std::vector<SecondLaunch> arrive_at_claim;
  InstanceRole claim(const std::string&, const SecondLaunch&, std::function<void(SecondLaunch)> cb) override {
    on_second = std::move(cb);
    for (auto& l : arrive_at_claim) on_second(l);
    return role;
  }
};

class ScriptedInstaller : public SelfInstaller {
 public:
  std::optional<std::string> install_fails_with;
  std::optional<std::string> restart_fails_with;
  // When set, a package is written there as the file "program" (0755) and
  // the start check runs on it; one that fails it is not recorded.
  std::optional<std::filesystem::path> stage_in;
  void set_before_restart(std::function<void()> step) override;
  void set_after_failed_restart(std::function<void()> step) override;
  Result<void> install(std::span<const std::uint8_t> package, const StartCheck& check) override;
  // Runs the before-restart step and records the restart, then returns; a
  // failing restart runs the undoing step too.
  Result<void> restart() override;
  std::vector<Bytes> installed();
  int restarts();

 private:
  std::mutex m_;
  std::function<void()> before_, after_failure_;
  std::vector<Bytes> installed_;
  int restarts_ = 0;
};

class ScriptedPlatform : public Platform {
 public:
  ScriptedFolders folders_;
  ScriptedOpener opener_;
  ScriptedDialogs dialogs_;
  ScriptedWindows windows_;
  ScriptedSingleInstance instance_;
  // Makes no client, unless a test puts a maker of real or double clients
  // in its place.
  HttpClientMaker http_ = [](const HttpSettings&) -> Result<std::unique_ptr<HttpClient>> {
    return fail("no network in the scripted platform");
  };
  ScriptedInstaller installer_;
  // The real disk unless a test puts a double in its place.
  fs::FileSystem* files_ = &fs::disk_files();
  // The system's processes, loopback sockets and clock unless a test puts
  // doubles in their place.
  Processes* processes_ = &system_processes();
  net::Loopback* loopback_ = &net::system_loopback();
  Clock* clock_ = &system_clock();
  // Starts real threads unless a test puts a double in its place.
  std::function<Result<void>(const std::string&, std::function<void()>)> threads_ = start_detached_thread;

  // Points every folder into root: root/home, root/home/Documents, ...
  explicit ScriptedPlatform(const std::filesystem::path& root = {});

  KnownFolders& folders() override { return folders_; }
  fs::FileSystem& files() override { return *files_; }
  Opener& opener() override { return opener_; }
  Dialogs& dialogs() override { return dialogs_; }
  Windows& windows() override { return windows_; }
  SingleInstance& single_instance() override { return instance_; }
  Result<std::unique_ptr<HttpClient>> http_client(const HttpSettings& s) override { return http_(s); }
  SelfInstaller& self_installer() override { return installer_; }
  Processes& processes() override { return *processes_; }
  net::Loopback& loopback() override { return *loopback_; }
  Clock& clock() override { return *clock_; }
  Result<void> start_thread(const std::string& name, std::function<void()> fn) override {
    return threads_(name, std::move(fn));
  }
  ScriptedWindow* window(const std::string& label);
};

}  // namespace dorv::platform
