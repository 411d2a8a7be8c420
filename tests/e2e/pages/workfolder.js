// The work-folder commands, called as the platform's pages call them.
(async () => {
  const r = {};
  r.folder = await T.call('dorv_folder');
  r.jsonToWrite = await T.call('dorv_write', { path: 'x' });
  const piece = (text, at, last, path = 'plans%2Fa+b.txt') =>
    T.call('dorv_write', T.bytes(text), { headers: { 'x-dorv-path': path, 'x-dorv-at': String(at), 'x-dorv-last': last ? '1' : '0' } });
  r.p1 = await piece('hello ', 0, false);
  r.wrongOffset = await piece('x', 99, false);
  r.p2 = await piece('wor', 6, false);
  // A typed array that views part of a larger buffer sends only its bytes.
  const big = T.bytes('__ld__');
  r.p3 = await T.call('dorv_write', big.subarray(2, 4), { headers: { 'x-dorv-path': 'plans%2Fa+b.txt', 'x-dorv-at': '9', 'x-dorv-last': '1' } });
  r.read = await T.call('dorv_read', { path: 'plans/a b.txt', at: 0, len: 100 });
  // A large upload: two full pieces and a short last one, every byte
  // telling its place in the file.
  const sizes = [32 << 20, 32 << 20, 5];
  r.bigPieces = [];
  for (let k = 0, at = 0; k < sizes.length; at += sizes[k], k++) {
    const bytes = new Uint8Array(sizes[k]);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (at + i) % 251;
    r.bigPieces.push(await T.call('dorv_write', bytes, { headers: { 'x-dorv-path': 'big.bin', 'x-dorv-at': String(at),
      'x-dorv-last': k === sizes.length - 1 ? '1' : '0' } }));
  }
  // Read back across the pieces: the largest answer (in shared memory), one
  // just past the size that travels inside the message, one that fills it,
  // and the file's end; each byte checked where it lies.
  r.bigReads = [];
  const reads = [[(32 << 20) - 3, 32 << 20], [12345, (64 << 10) + 1], [1000, 64 << 10], [(64 << 20) - 7, 64 << 10]];
  for (const [at, len] of reads) {
    const b = new Uint8Array(await window.__DORV_IPC__.invoke('dorv_read', { path: 'big.bin', at, len }));
    let wrong = 0;
    for (let i = 0; i < b.length; i++) if (b[i] !== (at + i) % 251) wrong++;
    r.bigReads.push({ size: b.length, wrong });
  }
  r.list = await T.call('dorv_list', { dir: 'plans' });
  r.missingKey = await T.call('dorv_read', { path: 'plans/a b.txt', at: 0 });
  r.badAt = await T.call('dorv_read', { path: 'x', at: -1, len: 1 });
  r.badPath = await T.call('dorv_list', { dir: '../x' });
  r.show = await T.call('dorv_show', { path: 'plans/a b.txt' });
  r.deleteFull = await T.call('dorv_delete', { path: 'plans' });
  r.del = await T.call('dorv_delete', { path: 'plans/a b.txt' });
  r.notGranted = await T.call('dorv_readx');
  r.noPermission = await T.call('dorv_pdf_folder_pics', { n: 0 });
  r.framework = await T.call('plugin:window|close');
  T.report(r);
})();
