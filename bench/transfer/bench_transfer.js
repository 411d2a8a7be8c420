// Moves 256 MiB into the work folder with dorv_write in 32 MiB pieces and
// back with dorv_read, several times; reports each run's seconds. Between
// the upload and the read-back of each run the site has dd write and flush
// the same bytes in the same folder (/__dd), so both see the same machine.
(async () => {
  const MiB = 1 << 20, piece = 32 * MiB, total = 256 * MiB;
  const data = new Uint8Array(piece);
  for (let i = 0; i < piece; i += 4096) data[i] = i & 255;
  // The page clock's step: the smallest change of performance.now().
  let step = Infinity;
  for (let i = 0; i < 5; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  const runs = [];
  for (let run = 0; run < T.params.runs + 1; run++) {
    let t0 = performance.now();
    const pieces = [];
    for (let at = 0; at < total; at += piece) {
      const t1 = performance.now();
      await window.__DORV_IPC__.invoke('dorv_write', data.buffer, { headers: {
        'x-dorv-path': 'bench.bin', 'x-dorv-at': String(at), 'x-dorv-last': (at + piece >= total && !T.params.noflush) ? '1' : '0' } });
      pieces.push((performance.now() - t1) / 1000);
    }
    const write = (performance.now() - t0) / 1000;
    // Without the flush the upload leaves its bytes unwritten: no floor then.
    const dd = T.params.noflush ? { seconds: null } : await (await fetch('/__dd', { cache: 'no-store' })).json();
    if (dd.error) return T.report({ error: 'dd: ' + dd.error });
    t0 = performance.now();
    let got = 0;
    for (let at = 0; at < total; at += piece) {
      const b = await window.__DORV_IPC__.invoke('dorv_read', { path: T.params.noflush ? 'bench.bin.part' : 'bench.bin', at, len: piece });
      got += b.byteLength;
    }
    const read = (performance.now() - t0) / 1000;
    if (got !== total) return T.report({ error: 'read ' + got + ' bytes' });
    // Each upload, as dd, writes a new file: replacing the last run's would
    // add the old file's removal (its pages and blocks) to the upload alone.
    await window.__DORV_IPC__.invoke('dorv_delete', { path: T.params.noflush ? 'bench.bin.part' : 'bench.bin' });
    if (run > 0) runs.push({ write, read, dd: dd.seconds, pieces });  // the first run warms up
  }
  T.report({ runs, step });
})();
