#pragma once
// What the main window may load, which popups it may open and where its
// downloads go. Installed on the main window only; every handler runs on the
// main thread and keeps no state.
#include <array>
#include <string_view>

#include "base/app.h"
#include "platform/platform.h"

namespace dorv {

// The hosts that may open popups, in the order they are compared: the
// maker's site, the platform's host on its hosting service, the storage and
// sign-in backend, then the public Microsoft and Google sign-in hosts. Each
// entry also admits every host below it. The views point into the
// configuration, which lives as long as the program.
std::array<std::string_view, 5> ALLOWED_HOSTS(const Config& config);

// https on an allowed host (or below one), and about, blob and data
// addresses.
bool is_allowed_url(const Config& config, const platform::Url& url);

// The address names a local or network file or folder (file:, a drive
// letter, smb:, nfs:, sftp:, ftp:, WebDAV, ..., and every scheme that the
// opener's virtual file system reads, http and https aside). Such addresses
// are never handed to the system's handler: on Windows that would run the
// file.
bool names_a_file(const platform::Url& url, const platform::Opener& opener);

// True: the main window loads the address (https of any host, about, blob,
// data). Anything else is refused and, when the main frame's own document
// started the navigation and the address names no file, handed to the
// system's handler; a navigation anyone else started is only refused.
bool on_main_navigation(App& app, const platform::Url& url,
                        platform::Starter starter = platform::Starter::main_document);

// Allows a popup only for what is_allowed_url admits; anything else opens no
// window and, when the main frame's own document asked and the address
// names no file, is handed to the system's handler. There is no https
// shortcut.
platform::NewWindow on_main_new_window(App& app, const platform::Url& url,
                                       platform::Starter starter = platform::Starter::main_document);

// Points the download at the user's Downloads folder under the proposed
// file name ("DORV-download" when there is none). Never refuses a download;
// when the Downloads folder is unknown the proposed destination stays.
void on_main_download(App& app, platform::DownloadRequest& request);

}  // namespace dorv
