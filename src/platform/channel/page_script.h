#pragma once
// The page's one entry point into the program, injected into every frame
// before any page script:
//
//   window.__DORV_IPC__.invoke(command, payload, options) -> Promise
//
// payload: absent, a plain object (named keys), or an ArrayBuffer / typed
// array (a raw body); options.headers: request headers. The Promise resolves
// with the JSON answer or an ArrayBuffer for raw bytes, and rejects with the
// error text as a string.
//
// Calls travel through the native function that the web process extension
// gives each frame, with their bytes in shared memory. Where the frame got
// none (the extension did not start, or is not the program's own), every
// call is refused with kChannelUnavailable: there is no other way in.

#include <string>
#include <string_view>

namespace dorv::platform {

// What every page call answers when the web process extension does not
// serve the page.
inline constexpr const char* kChannelUnavailable =
    "the page channel is unavailable: the program's web process extension is not running";

// The entry point's script, with kChannelUnavailable in place of its
// __UNAVAILABLE__ (as a JavaScript string).
inline std::string page_entry_script() {
  std::string script = R"js((() => {
  const native = window.__dorvNative;
  try { delete window.__dorvNative; } catch (e) {}
  if (window.__DORV_IPC__) return;
  const invoke = (command, payload, options) => {
    if (typeof native !== 'function') return Promise.reject(__UNAVAILABLE__);
    const headers = {};
    const given = (options && options.headers) || {};
    for (const k of Object.keys(given)) headers[k] = String(given[k]);
    const isRaw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
    const body = isRaw ? payload : JSON.stringify(payload === undefined || payload === null ? {} : payload);
    return new Promise((resolve, reject) => {
      native(String(command), JSON.stringify(headers), body, resolve, (e) => reject(String(e)));
    });
  };
  Object.defineProperty(window, '__DORV_IPC__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)js";
  // The text holds no double quote or backslash.
  std::string text = std::string("\"") + kChannelUnavailable + "\"";
  script.replace(script.find("__UNAVAILABLE__"), std::string_view("__UNAVAILABLE__").size(), text);
  return script;
}

}  // namespace dorv::platform
