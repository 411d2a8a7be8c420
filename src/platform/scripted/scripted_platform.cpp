#include "platform/scripted/scripted_platform.h"

namespace dorv::platform {

std::optional<std::filesystem::path> ScriptedFolders::app_data(const std::string& id) {
  // Without data_home, as with a platform built on an empty root, there is no data folder.
  if (!data_home) return std::nullopt;
  return *data_home / id;
}
// Local and roaming data share one folder here.
std::optional<std::filesystem::path> ScriptedFolders::local_app_data(const std::string& id) { return app_data(id); }

std::vector<ScriptedOpener::Request> ScriptedOpener::requests() {
  std::lock_guard lk(m_);
  return requests_;
}
Result<void> ScriptedOpener::record(std::string what, std::string target) {
  std::lock_guard lk(m_);
  // The request is recorded before the scripted failure, so a test sees attempted calls too.
  requests_.push_back({std::move(what), std::move(target)});
  if (fail_with) return fail(*fail_with);
  return {};
}
Result<void> ScriptedOpener::open_url(const std::string& url) { return record("url", url); }
Result<void> ScriptedOpener::open_folder(const std::filesystem::path& f) { return record("folder", f.string()); }
Result<void> ScriptedOpener::reveal(const std::filesystem::path& f) {
  std::error_code ec;
  // A missing path, or one whose existence cannot be checked, is recorded and fails with this
  // fixed text whether or not fail_with is set.
  if (!std::filesystem::exists(f, ec)) {
    std::lock_guard lk(m_);
    requests_.push_back({"reveal", f.string()});
    return fail("No such file or directory (os error 2)");
  }
  return record("reveal", f.string());
}

void ScriptedDialogs::answer_path(std::optional<std::filesystem::path> p) {
  std::lock_guard lk(m_);
  // Path answers form one queue shared by save_file and pick_folder, taken in call order across
  // both.
  paths_.push_back(std::move(p));
}
void ScriptedDialogs::answer_message(bool yes) {
  std::lock_guard lk(m_);
  replies_.push_back(yes);
}
std::vector<SaveDialog> ScriptedDialogs::save_dialogs() {
  std::lock_guard lk(m_);
  return saves_;
}
std::vector<std::string> ScriptedDialogs::folder_titles() {
  std::lock_guard lk(m_);
  return folders_;
}
std::vector<MessageDialog> ScriptedDialogs::messages() {
  std::lock_guard lk(m_);
  return messages_;
}
namespace {
// The first scripted answer, taken from the queue; `none` when none is left.
template <class T>
T take_first(std::deque<T>& answers, T none) {
  // Example: with answers a and b queued, three calls return a, b and then none.
  if (answers.empty()) return none;
  T first = std::move(answers.front());
  answers.pop_front();
  return first;
}
}  // namespace

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const SaveDialog& d) {
  std::lock_guard lk(m_);
  saves_.push_back(d);
  // With no answer queued the dialog yields no path.
  return take_first(paths_, std::optional<std::filesystem::path>());
}
std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const std::string& title) {
  std::lock_guard lk(m_);
  folders_.push_back(title);
  return take_first(paths_, std::optional<std::filesystem::path>());
}
bool ScriptedDialogs::message(const MessageDialog& d) {
  std::lock_guard lk(m_);
  messages_.push_back(d);
  // An unscripted question is answered no.
  return take_first(replies_, false);
}

std::string ScriptedWindow::title() {
  std::lock_guard lk(m_);
  return title_;
}
void ScriptedWindow::set_title(const std::string& t) {
  std::lock_guard lk(m_);
  title_ = t;
  // titles_ keeps every title set, the initial one from create included, while title_ holds only
  // the latest.
  titles_.push_back(t);
}
std::vector<std::string> ScriptedWindow::titles() {
  std::lock_guard lk(m_);
  return titles_;
}
std::vector<std::string> ScriptedWindow::actions() {
  std::lock_guard lk(m_);
  return actions_;
}
void ScriptedWindow::note(std::string a) {
  std::lock_guard lk(m_);
  actions_.push_back(std::move(a));
}

Result<std::shared_ptr<Window>> ScriptedWindows::create(const WindowSpec& spec) {
  // A scripted failure returns before anything is recorded or created.
  if (create_fails_with) return fail(*create_fails_with);
  std::lock_guard lk(m_);
  created.push_back(spec);
  auto w = std::make_shared<ScriptedWindow>(spec.label);
  w->set_title(spec.title);
  // A label used again replaces the earlier window in the map, while created keeps both specs.
  windows_[spec.label] = w;
  return std::shared_ptr<Window>(w);
}
std::shared_ptr<Window> ScriptedWindows::find(const std::string& label) {
  std::lock_guard lk(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}
int ScriptedWindows::run(std::function<void()> on_ready, std::function<void()> on_exit) {
  if (on_ready) on_ready();
  // The callbacks run in order on the calling thread; while_running supplies the exit code, 0
  // without it.
  int code = while_running ? while_running() : 0;
  if (on_exit) on_exit();
  return code;
}
void ScriptedWindows::close(const std::string& label) {
  std::lock_guard lk(m_);
  windows_.erase(label);
}

void ScriptedInstaller::set_before_restart(std::function<void()> step) {
  std::lock_guard lk(m_);
  before_ = std::move(step);
}
void ScriptedInstaller::set_after_failed_restart(std::function<void()> step) {
  std::lock_guard lk(m_);
  after_failure_ = std::move(step);
}
Result<void> ScriptedInstaller::install(std::span<const std::uint8_t> package, const StartCheck& check) {
  std::lock_guard lk(m_);
  if (install_fails_with) return fail(*install_fails_with);
  // Staging happens only with both a folder and a check: the package is written atomically to
  // stage_in/program, made executable and checked, and any failure returns before the package
  // counts as installed.
  if (stage_in && check) {
    auto program = *stage_in / "program";
    std::error_code ec;
    // A file left from an earlier install is removed first; a failure to remove it is ignored.
    std::filesystem::remove(program, ec);
    std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
    if (auto ok = fs::write_file_atomic(fs::disk_files(), program, bytes); !ok) return fail(ok.error());
    if (auto ok = fs::disk_files().make_executable(program); !ok) return fail(ok.error());
    if (auto ok = check(program); !ok) return fail(ok.error());
  }
  installed_.emplace_back(package.begin(), package.end());
  return {};
}
Result<void> ScriptedInstaller::restart() {
  // The steps are copied under the lock and run without it, so they can call back into the
  // installer, such as restarts() or installed(), without locking m_ twice.
  std::function<void()> before, after_failure;
  {
    std::lock_guard lk(m_);
    before = before_;
    after_failure = after_failure_;
  }
  if (before) before();
  {
    std::lock_guard lk(m_);
    // The attempt is counted even when it is scripted to fail.
    ++restarts_;
    if (!restart_fails_with) return {};
  }
  // after_failure runs only on a scripted failure, before the error is returned.
  if (after_failure) after_failure();
  std::lock_guard lk(m_);
  return fail(*restart_fails_with);
}
std::vector<Bytes> ScriptedInstaller::installed() {
  std::lock_guard lk(m_);
  return installed_;
}
int ScriptedInstaller::restarts() {
  std::lock_guard lk(m_);
  return restarts_;
}

ScriptedPlatform::ScriptedPlatform(const std::filesystem::path& root) {
  // An empty root leaves every folder unset.
  if (root.empty()) return;
  folders_.home_dir = root / "home";
  folders_.documents_dir = root / "home" / "Documents";
  folders_.downloads_dir = root / "home" / "Downloads";
  folders_.data_home = root / "home" / ".local" / "share";
}

ScriptedWindow* ScriptedPlatform::window(const std::string& label) {
  // The cast holds because create stores only ScriptedWindow objects; an unknown label gives null.
  return static_cast<ScriptedWindow*>(windows_.find(label).get());
}

}  // namespace dorv::platform
