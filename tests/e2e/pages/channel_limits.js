// The page channel's own limits: bodies the channel cannot carry, bursts
// past each bound. Every call is answered, and the program answers the next
// one.
(async () => {
  const P = T.params;
  const invoke = window.__DORV_IPC__.invoke;
  const settle = (p) => p.then((v) => ({ ok: v instanceof ArrayBuffer ? v.byteLength : v }), (e) => ({ err: String(e) }));
  const tally = (answers) => {
    const out = {};
    for (const a of answers) {
      const k = 'err' in a ? (a.err === 'busy' ? 'busy' : 'err:' + a.err) : 'ok';
      out[k] = (out[k] || 0) + 1;
    }
    return out;
  };
  const spin = (ms) => { const end = Date.now() + ms; while (Date.now() < end); };
  const piece = (name, at, bytes, last) => invoke('dorv_write', bytes, {
    headers: { 'x-dorv-path': name, 'x-dorv-at': String(at), 'x-dorv-last': last ? '1' : '0' } });
  const res = {};
  if (P.mode === 'blob') {
    // Bodies that WebKit's scheme reader cannot take, sent straight to the
    // custom scheme.
    const send = (body) => fetch('dorv-ipc://localhost/dorv_write', { method: 'POST', body,
      headers: { 'Content-Type': 'application/octet-stream', 'x-dorv-path': 'blob.txt', 'x-dorv-at': '0', 'x-dorv-last': '1' } })
      .then((r) => 'status ' + r.status, (e) => 'failed');
    const fd = new FormData();
    fd.append('f', new Blob(['abc']));
    res.blob = await send(new Blob(['abc']));
    res.emptyBlob = await send(new Blob([]));
    res.formData = await send(fd);
  } else if (P.mode === 'json') {
    // Named keys past their bound, in the payload or the headers.
    res.big = await settle(invoke('dorv_list', { dir: 'a'.repeat(2 << 20) }));
    res.bigHeaders = await settle(invoke('dorv_folder', {}, { headers: { 'x-dorv-path': 'a'.repeat(100 << 10) } }));
    res.fits = await settle(invoke('dorv_list', { dir: 'a'.repeat(200) }));
    // JSON in flight: a burst of calls just under the bound each.
    const near = 'a'.repeat((1 << 20) - 64);
    const burst = [];
    for (let i = 0; i < 20; i++) burst.push(settle(invoke('dorv_list', { dir: near })));
    res.burst = tally(await Promise.all(burst));
  } else if (P.mode === 'noshm') {
    // Past the size that travels inside the message, a body needs shared
    // memory; a small one does without.
    res.write = await settle(piece('noshm.txt', 0, new Uint8Array((64 << 10) + 1), true));
    res.small = await settle(piece('small.txt', 0, T.bytes('abcd'), true));
  } else if (P.mode === 'bursts') {
    // Calls in flight: a burst of JSON calls made without yielding.
    const calls = [];
    for (let i = 0; i < 200; i++) calls.push(settle(invoke('dorv_list', { dir: '' })));
    res.calls = tally(await Promise.all(calls));
    // Bodies in flight: sixteen 32 MiB pieces at once (each to a file of
    // its own, the last piece, so a written one is complete).
    const big = new Uint8Array(32 << 20);
    const bodies = [];
    for (let i = 0; i < 16; i++) bodies.push(settle(piece('big' + i + '.bin', 0, big, true)));
    res.bodies = tally(await Promise.all(bodies));
    // Answers waiting in shared memory: forty 32 MiB reads while the page
    // is too busy to take any of them.
    const reads = [];
    for (let i = 0; i < 40; i++) reads.push(settle(invoke('dorv_read', { path: 'big0.bin', at: 0, len: 32 << 20 })));
    spin(4000);
    res.reads = tally(await Promise.all(reads));
  }
  res.after = await settle(invoke('dorv_folder'));
  T.report(res);
})();
