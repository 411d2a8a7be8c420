// Rounds of: 256 MiB into the work folder with dorv_write in 32 MiB pieces
// (the last one flushed to the disk), dd writing and flushing the same
// bytes in the same folder (/__dd), the file back with dorv_read in 32 MiB
// pieces, one byte of every 4 KiB page of each answer read by the page, and
// the site mapping the cached file and reading every page (/__mapread).
// Each round reports its seconds; the first one warms up and is left out.
(async () => {
  const MiB = 1 << 20, piece = 32 * MiB, total = 256 * MiB, pageSize = 4096;
  const P = T.params;
  const invoke = window.__DORV_IPC__.invoke;
  const name = P.noflush ? 'bench.bin.part' : 'bench.bin';
  const data = new Uint8Array(piece);
  for (let i = 0; i < piece; i += pageSize) data[i] = i & 255;
  // The page clock's step: the smallest change of performance.now().
  let step = Infinity;
  for (let i = 0; i < 5; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  const site = async (what) => {
    const r = await (await fetch('/__' + what, { cache: 'no-store' })).json();
    if (r.error) throw new Error(what + ': ' + r.error);
    return r;
  };
  const seconds = (since) => (performance.now() - since) / 1000;
  const rounds = [];
  let touched = 0;
  for (let round = 0; round < P.rounds + 1; round++) {
    const pieces = [];
    let t0 = performance.now();
    for (let at = 0; at < total; at += piece) {
      const t1 = performance.now();
      const last = at + piece >= total && !P.noflush;
      await invoke('dorv_write', data.buffer, { headers: {
        'x-dorv-path': 'bench.bin', 'x-dorv-at': String(at), 'x-dorv-last': last ? '1' : '0' } });
      pieces.push(seconds(t1));
    }
    const write = seconds(t0);
    // Without the flush the upload leaves its bytes unwritten: no dd then.
    const dd = P.noflush ? null : await site('dd');
    t0 = performance.now();
    let got = 0;
    for (let at = 0; at < total; at += piece) {
      const b = new Uint8Array(await invoke('dorv_read', { path: name, at, len: piece }));
      for (let i = 0; i < b.length; i += pageSize) touched += b[i];
      got += b.length;
    }
    const read = seconds(t0);
    if (got !== total) throw new Error('read ' + got + ' bytes');
    const mapped = await site('mapread');
    // Each upload, as dd, writes a new file: replacing the last round's would
    // add the old file's removal (its pages and blocks) to the upload alone.
    await invoke('dorv_delete', { path: name });
    if (round > 0) rounds.push({ write, pieces, dd, read, mapread: mapped.seconds });
  }
  T.report({ rounds, step, touched: touched % 256 });
})().catch((e) => T.report({ error: String(e) }));
