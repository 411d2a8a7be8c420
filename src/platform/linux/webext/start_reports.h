#pragma once
// What the main frame's documents start, reported to the program before the
// requests they tell of (bridge_messages.h, "dorv-start"): each new main
// document, every other document that appears beside it, and the main
// document's own link activations, form submissions and window.open calls.
// Sub-frames and popups report nothing of their own.
#include <webkit2/webkit-web-extension.h>

namespace dorv::platform::bridge {

// At window-object-cleared of a page's frame, before any script of its new
// document runs: a main frame's document is numbered, reported and watched
// (in world, ours alone, and by a window.open that reports first); another
// frame's is reported as another document beside it.
void report_window_object(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world);

}  // namespace dorv::platform::bridge
