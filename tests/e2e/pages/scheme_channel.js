// The custom-scheme transport, where the web process extension is missing:
// the same entry point, and what a page can send to the scheme by hand.
(async () => {
  const post = (command, body, type) => fetch('dorv-ipc://localhost/' + command, {
    method: 'POST', body, headers: { 'Content-Type': type } })
    .then((r) => r.text().then((t) => ({ status: r.status, text: t })), (e) => ({ failed: String(e) }));
  const res = {};
  res.native = typeof window.__dorvNative;
  res.folder = await T.call('dorv_folder');
  res.write = await T.call('dorv_write', T.bytes('abc'), {
    headers: { 'x-dorv-path': 'scheme.txt', 'x-dorv-at': '0', 'x-dorv-last': '1' } });
  res.read = await T.call('dorv_read', { path: 'scheme.txt', at: 0, len: 3 });
  res.notGranted = await T.call('dorv_readx');
  res.badJson = await post('dorv_folder', '{"dir": ', 'application/json');
  res.get = await fetch('dorv-ipc://localhost/dorv_folder').then((r) => r.text().then((t) => ({ status: r.status, text: t })),
    (e) => ({ failed: String(e) }));
  res.after = await T.call('dorv_folder');
  T.report(res);
})();
