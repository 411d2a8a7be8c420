// Shared by every scenario page: call the program and report to the site.
window.T = {
  params: window.__TEST__.params,
  report(value) {
    return fetch('/__result', { method: 'POST', body: JSON.stringify(value) });
  },
  // Resolves with {ok: value} or {err: text}; bytes come back as an array.
  async call(command, payload, options) {
    try {
      const v = await window.__DORV_IPC__.invoke(command, payload, options);
      return { ok: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v };
    } catch (e) {
      return { err: typeof e === 'string' ? e : 'not a string: ' + String(e) };
    }
  },
  bytes(text) {
    return new TextEncoder().encode(text);
  },
  sleep(ms) {
    return new Promise((r) => setTimeout(r, ms));
  },
};
window.addEventListener('error', (e) => T.report({ pageError: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => T.report({ pageError: String(e.reason) }));
