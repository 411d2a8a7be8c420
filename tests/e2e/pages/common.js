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
  // How many addresses the program has handed to the system so far, as the
  // site's opener log tells; -1 when the site cannot be asked (a navigation
  // of the window that starts cancels the page's loads).
  async opened() {
    try {
      return Number(await (await fetch('/__opened', { cache: 'no-store' })).text());
    } catch (e) {
      return -1;
    }
  },
  // True once at least n addresses were handed over, asking every 50 ms, at
  // most tries times.
  async untilOpened(n, tries = 100) {
    for (let k = 0; k < tries; k++) {
      if ((await T.opened()) >= n) return true;
      await T.sleep(50);
    }
    return false;
  },
};
window.addEventListener('error', (e) => T.report({ pageError: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => T.report({ pageError: String(e.reason) }));
