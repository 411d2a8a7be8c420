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
// Where the web process extension gave the frame its native function, calls
// travel through it with their bytes in shared memory. Otherwise they travel
// as POST requests to the scheme kIpcScheme: the command name is the path,
// JSON or raw bytes the body; the answer's Content-Type tells JSON from
// bytes, and status 400 carries an error text.

namespace dorv::platform {

inline constexpr const char* kIpcScheme = "dorv-ipc";

inline constexpr const char* kIpcScript = R"js((() => {
  const native = window.__dorvNative;
  try { delete window.__dorvNative; } catch (e) {}
  if (window.__DORV_IPC__) return;
  const base = 'dorv-ipc://localhost/';
  const rawBody = (p) => {
    if (p instanceof ArrayBuffer) return p;
    if (ArrayBuffer.isView(p)) {
      if (p.byteOffset === 0 && p.byteLength === p.buffer.byteLength && p.buffer instanceof ArrayBuffer) return p.buffer;
      return p.buffer.slice(p.byteOffset, p.byteOffset + p.byteLength);
    }
    return null;
  };
  const invoke = (command, payload, options) => {
    const headers = {};
    const given = (options && options.headers) || {};
    for (const k of Object.keys(given)) headers[k] = String(given[k]);
    if (typeof native === 'function') {
      const isRaw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
      const body = isRaw ? payload : JSON.stringify(payload === undefined || payload === null ? {} : payload);
      return new Promise((resolve, reject) => {
        native(String(command), JSON.stringify(headers), body, resolve, (e) => reject(String(e)));
      });
    }
    let body = rawBody(payload);
    if (body !== null) {
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(payload === undefined || payload === null ? {} : payload);
      headers['Content-Type'] = 'application/json';
    }
    return fetch(base + encodeURIComponent(String(command)), { method: 'POST', body, headers })
      .then((r) => {
        const type = r.headers.get('Content-Type') || '';
        if (!r.ok) return r.text().then((t) => { throw t; });
        if (type.startsWith('application/octet-stream')) return r.arrayBuffer();
        return r.text().then((t) => JSON.parse(t));
      }, (e) => { throw String(e && e.message || e); });
  };
  Object.defineProperty(window, '__DORV_IPC__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)js";

}  // namespace dorv::platform
