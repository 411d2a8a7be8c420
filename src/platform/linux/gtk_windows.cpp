/*
 * Creates and tracks the program's WebKitGTK windows and applies each window's rules to
 * navigations, new windows and downloads. GtkWindows builds one shared web context on first use in
 * context(). That context loads the web process extension, serves the single "dorv" page and hooks
 * downloads. create() makes a view and a toplevel for each WindowSpec and records them in windows_
 * by label and in views_ by view (popups included), both guarded by m_. The signal handlers below
 * consult rules_of, owner_of and popups_of to decide. Page calls that arrive before the extension
 * has announced itself are held by channel_step, then replayed when extension_announced or
 * channel_failed settles the check. run() drives the GTK loop, then drops the context and removes
 * the extension folder.
 */
#include "platform/linux/gtk_windows.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>

#include "platform/channel/page_script.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/navigation_starts.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webext/bridge_messages.h"
#include "platform/linux/webext/embedded_extension.h"

namespace dorv::platform {

namespace {

// Parses the address with GLib and lower-cases the scheme; a null text gives an empty Url. When
// GLib cannot parse the text, everything before the first colon becomes the scheme and the host
// stays empty.
Url parse_url(const char* text) {
  Url u;
  u.text = text ? text : "";
  GUri* g = g_uri_parse(u.text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (g) {
    u.scheme = g_uri_get_scheme(g) ? g_uri_get_scheme(g) : "";
    u.host = g_uri_get_host(g) ? g_uri_get_host(g) : "";
    g_uri_unref(g);
  } else if (auto colon = u.text.find(':'); colon != std::string::npos) {
    u.scheme = u.text.substr(0, colon);
  }
  for (char& c : u.scheme) c = static_cast<char>(g_ascii_tolower(c));
  return u;
}

// Serves the one page of the "dorv" scheme. Only the paths "/index.html" and "/" get it; any other
// path fails with not-found. The stream reads the string in place (it is given no destroy
// function), so the string must outlive each request.
void on_local_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* page = static_cast<std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(req);
  if (g_strcmp0(path, "/index.html") != 0 && g_strcmp0(path, "/") != 0) {
    g_autoptr(GError) e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    return;
  }
  g_autoptr(GInputStream)
      s = g_memory_input_stream_new_from_data(page->data(), static_cast<gssize>(page->size()), nullptr);
  webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(page->size()), "text/html");
}

}  // namespace

// The window object handed to command code; every call is carried to the
// main thread, and does nothing once the window is gone.
class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}
  std::string label() const override { return label_; }
  std::string title() override {
    // On the main thread the title is read directly; from any other thread the read is carried to
    // the main thread and the caller waits for it. A gone window, or one with no title, gives "".
    if (is_main_thread()) return alive_ ? gtk_window_get_title(GTK_WINDOW(window_)) ?: "" : "";
    auto p = std::make_shared<std::promise<std::string>>();
    auto f = p->get_future();
    on_main([this, p] { p->set_value(alive_ ? (gtk_window_get_title(GTK_WINDOW(window_)) ?: "") : ""); });
    return f.get();
  }
  void set_title(const std::string& t) override {
    run([this, t] { gtk_window_set_title(GTK_WINDOW(window_), t.c_str()); });
  }
  void unminimize() override {
    run([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
  }
  void show() override {
    run([this] { gtk_widget_show(window_); });
  }
  void focus() override {
    run([this] { gtk_window_present(GTK_WINDOW(window_)); });
  }
  void eval(const std::string& script) override {
    run([this, script] {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  // Called by GtkWindows::forget once the toplevel is destroyed. From then on, run drops its work
  // and title returns "".
  void gone() { alive_ = false; }

 private:
  // Keeps the object alive until the work ran on the main thread.
  void run(std::function<void()> fn) {
    // shared_from_this needs the object to be owned by a shared_ptr, which create provides through
    // make_shared.
    auto self = shared_from_this();
    auto work = [self, fn = std::move(fn)] {
      // alive_ is checked when the work runs, not when it is queued, so work queued just before
      // the window closed is dropped.
      if (self->alive_) fn();
    };
    if (is_main_thread())
      work();
    else
      on_main(std::move(work));
  }
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::atomic<bool> alive_{true};
};

namespace {

// Data for a toplevel's "destroy" handler: which GtkWindows to tell and which label it should
// forget. on_window_destroy deletes it.
struct ViewLink {
  GtkWindows* windows;
  std::string label;
};

// Navigations that the window's rule refuses reach the system only when the
// main frame's own document started them (navigation_starts.h); a popup's
// never do. A refused navigation keeps the frame where it is. Whose an
// allowed one is counts for the server's redirects that follow it.
void decide_navigation(GtkWindows* self, WebKitWebView* view, WebKitPolicyDecision* d, const WindowSpec& rules,
                       bool popup) {
  // The rule is first asked with Starter::other, which only decides whether this view may load the
  // address.
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(d));
  Url url = parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
  bool allowed = rules.on_navigation(url, Starter::other);
  // A popup's navigation is only used or ignored; a refused one is never handed on.
  if (popup) return allowed ? webkit_policy_decision_use(d) : webkit_policy_decision_ignore(d);
  bool popups_open = self->popups_of(self->owner_of(view)) > 0;
  if (allowed) {
    // An allowed navigation that is not a redirect records its verdict, so the redirects that
    // follow are counted as its own.
    if (!webkit_navigation_action_is_redirect(a)) navigation_allowed(view, navigation_verdict(view, a, popups_open));
    return webkit_policy_decision_use(d);
  }
  webkit_policy_decision_ignore(d);
  // The rule is looked up again when the callback runs. Nothing happens if the view has no rules
  // by then or is counted as a popup.
  when_own(view, navigation_verdict(view, a, popups_open), [self, view, url] {
    bool from_popup = false;
    const WindowSpec* spec = self->rules_of(view, &from_popup);
    if (spec && spec->on_navigation && !from_popup) spec->on_navigation(url, Starter::main_document);
  });
}

// Returning FALSE leaves the decision to WebKit; TRUE means this handler has decided. Views that
// were never recorded get WebKit's default.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindows*>(data);
  bool popup = false;
  const WindowSpec* rules = self->rules_of(view, &popup);
  if (!rules) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && rules->on_navigation) {
    decide_navigation(self, view, d, *rules, popup);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && rules->on_navigation) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    // A response for anything but the main frame's main resource only notes a sub-frame document
    // and then falls through to the download check.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
      // A frame's document, even one no script runs in.
      note_sub_frame_document(view);
    } else if (!rules->on_navigation(
                   parse_url(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(rd))),
                   Starter::other)) {
      // A main-frame response at an address the rule refuses, reached
      // without a navigation decision of its own: it does not load, and
      // nothing is handed over.
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
  }
  // Only a window's own view that has a download handler turns responses into downloads: those
  // marked as attachments, and those of a MIME type the view cannot show.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && !popup && rules->on_download) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    WebKitURIResponse* resp = webkit_response_policy_decision_get_response(rd);
    SoupMessageHeaders* h = webkit_uri_response_get_http_headers(resp);
    const char* disp = h ? soup_message_headers_get_one(h, "Content-Disposition") : nullptr;
    // This is a case-insensitive prefix test. Example: "Attachment; filename=a.pdf" matches, while
    // "inline" does not.
    bool attachment = disp && g_ascii_strncasecmp(disp, "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(rd)) {
      webkit_policy_decision_download(d);
      return TRUE;
    }
  }
  return FALSE;
}

// The view's web process ended. A popup (its process was its window's) goes
// with it; the window's own view starts over.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  // What was noted about the view's documents is dropped first. rules_of is called here only for
  // its popup flag.
  auto* self = static_cast<GtkWindows*>(data);
  forget_documents(view);
  bool popup = false;
  self->rules_of(view, &popup);
  if (!popup) return self->recover(view);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Destroying the popup's toplevel also destroys the view, whose "destroy" handler from
  // adopt_popup lowers its window's popup count.
  if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

void on_ready_to_show(WebKitWebView* view, gpointer) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  GdkRectangle geom;
  webkit_window_properties_get_geometry(props, &geom);
  // A popup that asked for no size (a target=_blank link opens one without
  // an opener) comes with WebKit's smallest window, 100 x 100.
  bool sized = geom.width > 100 || geom.height > 100;
  gtk_window_set_default_size(GTK_WINDOW(w), sized && geom.width > 0 ? geom.width : 800,
                              sized && geom.height > 0 ? geom.height : 600);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  // A page's window.close() fires the view's "close", which destroys the popup's toplevel.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), w);
  gtk_widget_show_all(w);
}

// Declared ahead because connect_view and on_create refer to each other.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* a, gpointer data);

// Every view, whether a window's own or a popup, gets the same handlers; two separate handlers
// listen to user-message-received.
void connect_view(WebKitWebView* view, GtkWindows* self) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_start_report), self);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "create", G_CALLBACK(on_create), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), nullptr);
}

// A new-window request (WebKit's create names no frame) is judged by the
// same rule as a navigation: a refused one reaches the system only when the
// main frame's own document asked; a popup counts against its window's
// bound.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* a, gpointer data) {
  // On refusal the rule is asked twice: first with Starter::other for the verdict, then, when the
  // opener is not a popup, with what new_window_starter reports. Returning nullptr refuses the
  // window.
  auto* self = static_cast<GtkWindows*>(data);
  bool from_popup = false;
  const WindowSpec* rules = self->rules_of(view, &from_popup);
  if (rules && rules->on_new_window) {
    Url url = parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
    if (rules->on_new_window(url, Starter::other) == NewWindow::deny) {
      if (!from_popup) rules->on_new_window(url, new_window_starter(view, a));
      return nullptr;
    }
  }
  // A popup opened from a popup belongs to the same owner label, so it counts against the same
  // limit.
  std::string owner = self->owner_of(view);
  // Once the owner has kPopupsPerWindow popups open, further requests are refused without any
  // report.
  if (self->popups_of(owner) >= kPopupsPerWindow) return nullptr;
  // The related view shares its opener's web process, which is why the popup's toplevel goes when
  // that process ends.
  auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  self->adopt_popup(popup, owner);
  connect_view(popup, self);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
  return GTK_WIDGET(popup);
}

// spec_of gives nothing for popups, so only a window's own view with a download handler can steer
// a download. The handler may rewrite r.destination.
gboolean on_decide_destination(WebKitDownload* dl, const char* suggested, gpointer data) {
  auto* self = static_cast<GtkWindows*>(data);
  const WindowSpec* spec = self->spec_of(webkit_download_get_web_view(dl));
  if (!spec || !spec->on_download) return FALSE;
  DownloadRequest r;
  r.url = webkit_uri_request_get_uri(webkit_download_get_request(dl));
  r.destination = suggested ? suggested : "";
  spec->on_download(r);
  // A destination left relative, such as a bare suggested file name, is left for WebKit to place.
  if (r.destination.is_relative()) return FALSE;  // nothing absolute to point at: WebKit's own choice
  g_autofree char* uri = g_filename_to_uri(r.destination.c_str(), nullptr, nullptr);
  if (!uri) return FALSE;
  webkit_download_set_destination(dl, uri);
  return TRUE;
}

// Only the extension's hello is handled here; any other message returns FALSE so that other
// handlers may take it.
gboolean on_context_message(WebKitWebContext*, WebKitUserMessage* msg, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(msg), bridge::kHelloName) != 0) return FALSE;
  static_cast<GtkWindows*>(data)->extension_announced(msg);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* dl, gpointer data) {
  g_signal_connect(dl, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->windows->forget(link->label);
  delete link;
}

}  // namespace

// The check compares what the extension announces against this program's version and the digest of
// the embedded extension.
GtkWindows::GtkWindows(WebViewOptions options)
    : options_(std::move(options)),
      check_(options_.program_version, std::string(bridge::embedded_extension_digest())) {}

GtkWindows::~GtkWindows() = default;

// Writes the embedded extension into a fresh folder and points the context at it. If the folder
// cannot be made, the channel is marked failed only when check_.cannot_start gives a reason.
// handed_digest, when set, replaces the embedded digest in the data given to the extension at
// start.
bool GtkWindows::load_extension(WebKitWebContext* ctx) {
  // What ended runs left behind goes first; running copies keep theirs.
  auto places = posix::code_folder_places();
  for (const auto& place : places) posix::remove_ended_folders(place, bridge::kExtensionFolderPrefix);
  auto folder = posix::CodeFolder::make(places, bridge::kExtensionFolderPrefix, bridge::kLibraryName,
                                        bridge::embedded_extension());
  if (!folder) {
    if (auto why = check_.cannot_start(folder.error().text)) channel_failed(*why);
    return false;
  }
  extension_folder_ = std::move(*folder);
  g_printerr("page transport: web process extension (%s)\n", extension_folder_->file().c_str());
  std::string digest = options_.handed_digest.value_or(std::string(bridge::embedded_extension_digest()));
  webkit_web_context_set_web_extensions_directory(ctx, extension_folder_->path().c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      ctx, g_variant_new(bridge::kIdentityType, options_.program_version.c_str(), digest.c_str()));
  // The extension's hello arrives on the context, not on a view.
  g_signal_connect(ctx, "user-message-received", G_CALLBACK(on_context_message), this);
  return true;
}

// The context is built once; every later call returns the same one. The result of load_extension
// is not needed, since pages show even without the extension.
WebKitWebContext* GtkWindows::context() {
  if (ctx_) return ctx_.get();
  ctx_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitWebContext* ctx = ctx_.get();
  // Page calls travel through the web process extension alone. Without it
  // the pages still show, and every call they make is refused.
  load_extension(ctx);
  // The handler is given a pointer into options_, which lives as long as this object does.
  webkit_web_context_register_uri_scheme(ctx, "dorv", on_local_request, &options_.local_host_page, nullptr);
  if (!options_.trusted_cert_pem.empty()) {
    g_autoptr(GError) err = nullptr;
    // PEM that does not parse leaves c null, so no host is trusted; otherwise every listed host
    // trusts this one certificate.
    g_autoptr(GTlsCertificate) c = g_tls_certificate_new_from_pem(options_.trusted_cert_pem.c_str(), -1, &err);
    for (const auto& host : options_.trusted_cert_hosts)
      if (c) webkit_web_context_allow_tls_certificate_for_host(ctx, c, host.c_str());
  }
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), this);
  return ctx;
}

// Parameters of the wrong type leave all three fields as empty strings for check_ to judge. Once
// the announcement is accepted, the held calls are replayed.
void GtkWindows::extension_announced(WebKitUserMessage* msg) {
  GVariant* params = webkit_user_message_get_parameters(msg);
  const char *own = "", *version = "", *digest = "";
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kHelloType)))
    g_variant_get(params, "(&s&s&s)", &own, &version, &digest);
  if (auto why = check_.announced(own, version, digest)) return channel_failed(*why);
  release_held_calls();
}

// Arms a single one-shot timer, the first time a window is created while the check is still
// waiting. When it fires, check_.time_up may fail the channel.
void GtkWindows::start_announce_wait() {
  if (announce_wait_started_ || check_.state() != ExtensionCheck::State::waiting) return;
  announce_wait_started_ = true;
  g_timeout_add_seconds(
      static_cast<guint>(kAnnounceWait.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindows*>(data);
        if (auto why = self->check_.time_up()) self->channel_failed(*why);
        return G_SOURCE_REMOVE;
      },
      this);
}

GtkWindows::ChannelStep GtkWindows::channel_step(WebKitWebView* view, WebKitUserMessage* msg) {
  switch (check_.state()) {
    case ExtensionCheck::State::ready: return ChannelStep::serve;
    case ExtensionCheck::State::failed: return ChannelStep::refused;
    case ExtensionCheck::State::waiting: break;
  }
  // The view and the message are referenced so they outlive the signal; later they are handed to
  // on_user_message again.
  held_calls_.emplace_back(GObjectPtr<WebKitWebView>::ref(view), GObjectPtr<WebKitUserMessage>::ref(msg));
  return ChannelStep::held;
}

void GtkWindows::release_held_calls() {
  // The calls are moved out before the replay, and clear() leaves the member empty in a known
  // state while on_user_message runs.
  auto held = std::move(held_calls_);
  held_calls_.clear();
  for (auto& [view, msg] : held) on_user_message(view.get(), msg.get(), this);
}

void GtkWindows::channel_failed(const std::string& why) {
  g_printerr("page transport: unavailable: %s\n", why.c_str());
  // The held calls are replayed first, so each one meets whatever state check_ has now reached.
  release_held_calls();
  if (ipc_.unavailable) ipc_.unavailable(why);
}

// The context comes first, so the extension is loaded before any view exists. Each top-frame
// script is wrapped in a page-id test. Example: with page id 3, a script becomes "if
// (window.__dorvPageId === undefined || window.__dorvPageId === 3) { ... }".
Result<std::shared_ptr<Window>> GtkWindows::create(const WindowSpec& spec) {
  WebKitWebContext* ctx = context();
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  auto add_script = [ucm](const std::string& js, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* s = webkit_user_script_new(js.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  // The entry point exists in every frame, so a frame of another origin gets
  // a refusal rather than a missing function.
  add_script(page_entry_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  if (!view) return fail("the web view cannot be created");
  // Popups share their opener's scripts, whatever they are given; the
  // window's own scripts therefore run only in the page the extension
  // names as this view's (were the extension not running, in popups too).
  std::string this_page = std::to_string(webkit_web_view_get_page_id(view));
  for (const auto& js : spec.top_frame_scripts)
    add_script("if (window.__dorvPageId === undefined || window.__dorvPageId === " + this_page + ") {\n" + js + "\n}",
               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Popups are decided by the new-window rule, with or without a gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (options_.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = spec.min_width;
    g.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));

  auto win = std::make_shared<GtkWebWindow>(spec.label, w, view);
  {
    std::lock_guard lk(m_);
    // try_emplace keeps an existing record for the label, along with its popup count, and only
    // replaces the spec and the window. The record's iterator is stored in the ViewRecord, so a
    // view reaches its window directly.
    auto record = windows_.try_emplace(spec.label).first;
    record->second.spec = spec;
    record->second.window = win;
    views_[view] = ViewRecord{spec.label, record, false};
    // The first window created becomes the main one; destroying it ends the loop through forget
    // and main_closed.
    if (main_label_.empty()) main_label_ = spec.label;
  }
  connect_view(view, this);
  auto* link = new ViewLink{this, spec.label};
  g_signal_connect(w, "destroy", G_CALLBACK(on_window_destroy), link);
  webkit_web_view_load_uri(view, spec.url.c_str());
  start_announce_wait();
  gtk_widget_show_all(w);
  return std::shared_ptr<Window>(win);
}

std::shared_ptr<Window> GtkWindows::find(const std::string& label) {
  std::lock_guard lk(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

// The caller must hold m_; every caller in this file locks it first.
const GtkWindows::ViewRecord* GtkWindows::view_record(WebKitWebView* view) const {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : &it->second;
}

std::string GtkWindows::label_of(WebKitWebView* view) {
  std::lock_guard lk(m_);
  const ViewRecord* v = view_record(view);
  return v ? v->label : std::string();
}

// Popups, and records with no spec, give null.
const WindowSpec* GtkWindows::spec_of(WebKitWebView* view) {
  std::lock_guard lk(m_);
  const ViewRecord* v = view_record(view);
  if (!v || v->popup) return nullptr;
  const auto& spec = v->window->second.spec;
  return spec ? &*spec : nullptr;
}

// Unlike spec_of, this also returns the owner's spec for popups, and it sets *popup; popup must
// not be null.
const WindowSpec* GtkWindows::rules_of(WebKitWebView* view, bool* popup) {
  std::lock_guard lk(m_);
  const ViewRecord* v = view_record(view);
  *popup = v && v->popup;
  if (!v) return nullptr;
  const auto& spec = v->window->second.spec;
  return spec ? &*spec : nullptr;
}

std::string GtkWindows::owner_of(WebKitWebView* view) {
  std::lock_guard lk(m_);
  const ViewRecord* v = view_record(view);
  return v ? v->window->first : std::string();
}

int GtkWindows::popups_of(const std::string& owner) {
  std::lock_guard lk(m_);
  auto it = windows_.find(owner);
  return it == windows_.end() ? 0 : it->second.open_popups;
}

// Popups are labelled "popup-1", "popup-2" and so on from a counter that only grows. forget
// matches window labels, so a popup view is dropped only by this destroy handler.
void GtkWindows::adopt_popup(WebKitWebView* view, const std::string& owner) {
  std::lock_guard lk(m_);
  auto record = windows_.try_emplace(owner).first;
  ++record->second.open_popups;
  views_[view] = ViewRecord{"popup-" + std::to_string(++popups_made_), record, true};
  auto forget_view = +[](GtkWidget* v, gpointer d) {
    auto* self = static_cast<GtkWindows*>(d);
    std::lock_guard self_lock(self->m_);
    auto popup = self->views_.find(WEBKIT_WEB_VIEW(v));
    if (popup == self->views_.end()) return;
    int& open = popup->second.window->second.open_popups;
    // The guard keeps the count from going below zero.
    if (popup->second.popup && open > 0) --open;
    self->views_.erase(popup);
  };
  g_signal_connect(view, "destroy", G_CALLBACK(forget_view), this);
}

// The spec and the reload decision are read under the lock, and the load happens outside it. When
// reloads.take refuses, a stopped page with the window's title and address is shown instead of
// reloading.
void GtkWindows::recover(WebKitWebView* view) {
  std::string url, title;
  bool reload = false;
  {
    std::lock_guard lk(m_);
    const ViewRecord* v = view_record(view);
    if (!v || v->popup) return;
    WindowRecord& record = v->window->second;
    if (!record.spec) return;
    url = record.spec->url;
    title = record.spec->title;
    reload = record.reloads.take(ReloadBudget::Clock::now());
  }
  if (reload)
    webkit_web_view_load_uri(view, url.c_str());
  else
    webkit_web_view_load_html(view, stopped_page(title, url).c_str(), nullptr);
}

// Erases the window's own views, while the windows_ record and its popup count stay. The handle is
// moved out so that gone() runs outside the lock.
void GtkWindows::forget(const std::string& label) {
  std::shared_ptr<GtkWebWindow> w;
  bool was_main;
  {
    std::lock_guard lk(m_);
    if (auto it = windows_.find(label); it != windows_.end()) w = std::move(it->second.window);
    for (auto v = views_.begin(); v != views_.end();) v = v->second.label == label ? views_.erase(v) : std::next(v);
    was_main = label == main_label_;
  }
  if (w) w->gone();
  if (was_main) main_closed();
}

void GtkWindows::main_closed() { gtk_main_quit(); }

void GtkWindows::post(std::function<void()> fn) { on_main(std::move(fn)); }

int GtkWindows::run(std::function<void()> on_ready, std::function<void()> on_exit) {
  // The setup hook runs once the loop turns (not at once, as on_main would
  // before the loop owns the main context).
  queue_on_main(std::move(on_ready), /*first=*/true);
  // A termination request ends the loop the normal way, so the exit work
  // (stopping the local AI engine among it) runs as after the last window.
  // The handlers stay for the rest of the run: a second request while the
  // exit work runs changes nothing.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          // A signal that arrives when no loop is running does nothing.
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  gtk_main();
  if (on_exit) on_exit();
  // WebKit's helper processes end once the context is gone and the loop has
  // turned a little longer; then the extension they loaded goes.
  ctx_ = {};
  gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE) || (g_usleep(10000), true);
  // The extension folder is removed only after the helper processes have had that second to end.
  if (extension_folder_) extension_folder_->remove();
  return 0;
}

}  // namespace dorv::platform
