/*
 * Shows save-file, pick-folder and message dialogs, either through GTK or, when a script file was
 * given, by answering them from that file. For GTK, each public method hands ask a builder and a
 * reader. The builder makes the widget on the main thread through on_main. The reader turns the
 * widget and its response code into the result, while the calling thread waits on a future. In
 * script mode, scripted logs each question as JSON and returns the next script line, with the
 * position next_ kept under m_ so questions get their answers in order.
 */
#include "platform/linux/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/linux/main_thread.h"

namespace dorv::platform {

namespace {

// Builds a dialog on the main thread, shows it without a nested loop and
// waits (on the calling thread) for the user's answer.
template <class R>
R ask(std::function<GtkWidget*()> build, std::function<R(GtkWidget*, int)> read) {
  // The promise is shared by the waiting future and the response handler's context, so it outlives
  // whichever side finishes first.
  auto done = std::make_shared<std::promise<R>>();
  auto f = done->get_future();
  on_main([build, read, done] {
    GtkWidget* d = build();
    struct Ctx {
      std::function<R(GtkWidget*, int)> read;
      std::shared_ptr<std::promise<R>> done;
    };
    // The context lives on the heap for as long as the signal connection does; the destroy-notify
    // given to g_signal_connect_data deletes it when that connection ends.
    auto* ctx = new Ctx{read, done};
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer p) {
          auto* c = static_cast<Ctx*>(p);
          // The answer is read before the dialog is destroyed, because the reader queries the
          // chooser widget itself.
          c->done->set_value(c->read(GTK_WIDGET(dlg), response));
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        ctx, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(d));
  });
  // Blocks this thread until the response handler sets the value.
  return f.get();
}

// The chosen file when it lies on the local file system; else nothing.
std::optional<std::filesystem::path> local_choice(GtkWidget* d, int response) {
  // Cancel, closing the window or any other response gives nothing.
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
  if (!file) return std::nullopt;
  // A file that is not native (a remote location) has no local path here, so it also gives
  // nothing.
  g_autofree char* path = g_file_is_native(file) ? g_file_get_path(file) : nullptr;
  if (!path) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::string> GtkDialogs::scripted(const std::string& asked) {
  std::lock_guard lk(m_);
  {
    // The inner scope closes the log, so the question is written before the script is read.
    std::ofstream log(script_->string() + ".log", std::ios::app);
    log << asked << "\n";
  }
  std::ifstream in(*script_);
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i)
    if (i == next_) {
      ++next_;
      return line;
    }
  ++next_;
  return std::string("cancel");
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const SaveDialog& s) {
  if (script_) {
    nlohmann::json asked{{"dialog", "save"},
                         {"title", s.title},
                         {"folder", s.start_folder ? path_text(*s.start_folder) : ""},
                         {"name", s.default_name},
                         {"filter", s.filter ? s.filter->extensions : std::vector<std::string>{}}};
    // The dump is kept to one line. The replace handler puts replacement characters in place of
    // invalid UTF-8 in a title or path instead of throwing.
    auto a = scripted(asked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Only an answer starting "path " picks a file, and the text after those five characters is
    // the path; "cancel", "yes", "no" or anything else give nothing.
    if (a && a->starts_with("path ")) return std::filesystem::path(a->substr(5));
    return std::nullopt;
  }
  return ask<std::optional<std::filesystem::path>>(
      [s] {
        GtkWidget* d = gtk_file_chooser_dialog_new(s.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        // GTK asks before an existing file is replaced, and only local locations are offered.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
        if (s.start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), s.start_folder->c_str());
        if (!s.default_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), s.default_name.c_str());
        if (s.filter) {
          GtkFileFilter* f = gtk_file_filter_new();
          gtk_file_filter_set_name(f, s.filter->name.c_str());
          for (const auto& e : s.filter->extensions) {
            std::string pattern = "*.";
            // Case-insensitive pattern: *.[pP][dD][fF]
            for (char c : e) {
              // Letters become a bracket pair and other characters are copied as they are.
              // Example: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
              if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += g_ascii_tolower(c);
                pattern += g_ascii_toupper(c);
                pattern += ']';
              } else {
                pattern += c;
              }
            }
            gtk_file_filter_add_pattern(f, pattern.c_str());
          }
          gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), f);
        }
        return d;
      },
      local_choice);
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const std::string& title) {
  if (script_) {
    // Follows the same script convention as save_file: only "path <path>" picks a folder.
    auto a = scripted(nlohmann::json{{"dialog", "folder"}, {"title", title}}.dump());
    if (a && a->starts_with("path ")) return std::filesystem::path(a->substr(5));
    return std::nullopt;
  }
  return ask<std::optional<std::filesystem::path>>(
      [title] {
        GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                   nullptr);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
        return d;
      },
      local_choice);
}

bool GtkDialogs::message(const MessageDialog& m) {
  if (script_) {
    nlohmann::json asked{{"dialog", "message"}, {"title", m.title}, {"text", m.text}};
    // The two labels are written as accept first, then decline; the "kind" key is left out for
    // info messages.
    if (m.buttons == MessageButtons::accept_decline) asked["buttons"] = {m.accept_label, m.decline_label};
    if (m.kind != MessageKind::info) asked["kind"] = m.kind == MessageKind::warning ? "warning" : "error";
    auto a = scripted(asked.dump());
    // Only "yes" or "ok" count as agreement; "no", "cancel" or a script that has run out give
    // false.
    return a && (*a == "yes" || *a == "ok");
  }
  // Any of OK, YES or ACCEPT counts as agreement; Cancel, No, the decline button (REJECT) or
  // closing the dialog give false.
  return ask<bool>(
      [m] {
        GtkMessageType type = m.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : m.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
        GtkButtonsType buttons = m.buttons == MessageButtons::yes_no      ? GTK_BUTTONS_YES_NO
                                 : m.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_OK;
        // For accept_decline, the dialog gets no stock buttons and receives the caller's labels
        // instead, with decline mapped to REJECT.
        bool custom = m.buttons == MessageButtons::accept_decline;
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, custom ? GTK_BUTTONS_NONE : buttons,
                                              "%s", m.text.c_str());
        if (custom) {
          gtk_dialog_add_button(GTK_DIALOG(d), m.decline_label.c_str(), GTK_RESPONSE_REJECT);
          gtk_dialog_add_button(GTK_DIALOG(d), m.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
          // Accept is made the default response, so pressing Enter accepts.
          gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        }
        gtk_window_set_title(GTK_WINDOW(d), m.title.c_str());
        return d;
      },
      [](GtkWidget*, int r) { return r == GTK_RESPONSE_OK || r == GTK_RESPONSE_YES || r == GTK_RESPONSE_ACCEPT; });
}

}  // namespace dorv::platform
