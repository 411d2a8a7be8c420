// Runs on the platform's origin and, in an iframe or a page, on a foreign
// origin (port 8443). Only the platform's origin may change the disk.
(async () => {
  const write = (name) => T.call('dorv_write', T.bytes('evil'), { headers: { 'x-dorv-path': name, 'x-dorv-at': '0', 'x-dorv-last': '1' } });
  if (location.port === '8443') {
    const res = { write: await write('from-foreign.txt'), folder: await T.call('dorv_folder') };
    if (window.top !== window) window.top.postMessage(res, '*');
    else T.report({ foreignPage: res, origin: location.origin });
    return;
  }
  if (T.params.mode === 'page') {
    location.href = 'https://localhost:8443/page';
    return;
  }
  const fromFrame = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
  const f = document.createElement('iframe');
  f.src = 'https://localhost:8443/page';
  document.body.appendChild(f);
  const frame = await fromFrame;
  // A no-cors request arrives without an Origin: it must change nothing.
  let noCors = 'sent';
  try {
    await fetch('dorv-ipc://localhost/dorv_write', { method: 'POST', mode: 'no-cors', body: 'x',
      headers: { 'x-dorv-path': 'no-cors.txt', 'x-dorv-at': '0', 'x-dorv-last': '1' } });
  } catch (e) { noCors = 'failed: ' + e; }
  await T.sleep(300);
  T.report({ frame, noCors, own: await write('own.txt') });
})();
