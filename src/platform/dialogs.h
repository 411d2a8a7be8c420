#pragma once
// Native dialogs. Every call blocks its caller until the user answers, so
// callers run them as blocking jobs, never on the main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorv::platform {

struct FileFilter {
  std::string name;                     // "PDF document"
  std::vector<std::string> extensions;  // without dots: {"pdf"}
};

struct SaveDialog {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::string default_name;
  std::optional<FileFilter> filter;
};

enum class MessageKind { info, warning, error };
// accept_decline: two buttons with the captions below; the accepting one is
// the default.
enum class MessageButtons { ok, ok_cancel, yes_no, accept_decline };

struct MessageDialog {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string accept_label;   // accept_decline only
  std::string decline_label;  // accept_decline only
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path; nothing when cancelled or when the choice is not a
  // path on the local file system.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialog& d) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  // True for OK / Yes / the accepting button; closing the dialog is false.
  virtual bool message(const MessageDialog& d) = 0;
};

}  // namespace dorv::platform
