// Times dorv_ai from the page: a 1 KiB chat body, one call after another.
(async () => {
  const p = T.params;
  const head = '{"messages":[{"role":"user","content":"';
  const tail = '"}]}';
  const body = T.bytes(head + 'x'.repeat(1024 - head.length - tail.length) + tail);
  const call = () => window.__DORV_IPC__.invoke('dorv_ai', body);
  try {
    for (let i = 0; i < 5; i++) await call();  // starts the engine
    const each = [];
    for (let i = 0; i < p.runs; i++) {
      const t0 = performance.now();
      await call();
      each.push(performance.now() - t0);
    }
    const t0 = performance.now();
    for (let i = 0; i < p.runs; i++) await call();
    const batch = performance.now() - t0;
    // The bridge alone, for reference: a command answered at once.
    const bridge = [];
    for (let i = 0; i < p.runs; i++) {
      const t1 = performance.now();
      await window.__DORV_IPC__.invoke('dorv_ai_ready');
      bridge.push(performance.now() - t1);
    }
    T.report({ bodyBytes: body.length, each, batch, bridge });
  } catch (e) {
    T.report({ error: String(e) });
  }
})();
