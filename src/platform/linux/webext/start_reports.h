#pragma once
// What the main frame's documents start, reported to the program before the
// requests they tell of (bridge_messages.h, "dorv-start"): each new main
// document with its origin, every other document that appears beside it,
// the main document's own link activations, form submissions and
// window.open calls, and the user's events in it; and when another frame's
// document handles the user's event or a focus change.
#include <webkit2/webkit-web-extension.h>

namespace dorv::platform::bridge {

// At window-object-cleared of a page's frame, before any script of its new
// document runs: a main frame's document is numbered, reported and watched
// (in world, ours alone, and by a window.open that reports first); another
// frame's is reported as another document beside it, and watched in world.
void report_window_object(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world);

}  // namespace dorv::platform::bridge
