// Times dorv_ai from the page: a 1 KiB chat body, one call after another.
// The page clock moves in steps (1 ms in WebKit), longer than one call, so
// calls are timed in batches and each batch's mean is the figure. Between
// its own batches the page has the site send a batch of the same request
// straight to the engine (/__direct), so both see the same machine.
(async () => {
  const p = T.params;
  const head = '{"messages":[{"role":"user","content":"';
  const tail = '"}]}';
  const body = T.bytes(head + 'x'.repeat(1024 - head.length - tail.length) + tail);
  const call = () => window.__DORV_IPC__.invoke('dorv_ai', body);
  // The smallest change of performance.now().
  let step = Infinity;
  for (let i = 0; i < 5; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  const batch = async (f) => {
    const t0 = performance.now();
    for (let i = 0; i < p.runs; i++) await f();
    return performance.now() - t0;
  };
  const direct = async () => {
    const r = await (await fetch('/__direct', { cache: 'no-store' })).json();
    if (r.error) throw new Error('direct: ' + r.error);
    return r.ms;
  };
  try {
    // Starts the engine; then the first calls of a process run slower
    // (its code and the page's script warm up) and are left out.
    for (let i = 0; i < p.warmup; i++) await call();
    await direct();
    const ai = [], straight = [];
    // The bridge alone, for reference: a command answered at once.
    const bridge = [];
    for (let b = 0; b < p.batches; b++) {
      ai.push(await batch(call));
      straight.push(await direct());
      bridge.push(await batch(() => window.__DORV_IPC__.invoke('dorv_ai_ready')));
    }
    T.report({ bodyBytes: body.length, step, ai, straight, bridge });
  } catch (e) {
    T.report({ error: String(e) });
  }
})();
