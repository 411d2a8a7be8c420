// Takes up an update that the start-up flow offered and the user put off,
// then reports from the restarted program.
(async () => {
  const upd = async (action) => (await T.call('dorv_update', { action })).ok;
  if (window.__DORV_MODEL__ !== '1.0.0') {
    // The restarted program serves the page as the one it replaced: the
    // work folder, the documents it was started with, and the main
    // document's own links handed to the system.
    const text = (r) => (r.ok ? String.fromCharCode(...r.ok) : r);
    const count = (await T.call('dorv_pdf_count', {})).ok;
    const written = await T.call('dorv_write', T.bytes('after the update'),
                                 { headers: { 'x-dorv-path': 'after.txt', 'x-dorv-at': '0', 'x-dorv-last': '1' } });
    const read = text(await T.call('dorv_read', { path: 'after.txt', at: 0, len: 100 }));
    const opened = await T.call('dorv_pdf_opened', { n: 0 });
    const head = text(await T.call('dorv_pdf_read', { n: 0, at: 0, len: 8 }));
    const copy = await T.call('dorv_pdf_copy', { n: 0 });
    const a = document.createElement('a');
    a.href = 'mailto:after-update@example.com';
    document.body.appendChild(a);
    a.click();
    T.report({
      restarted: window.__DORV_MODEL__,
      status: await upd('status'),
      count, written, read, opened, head, copy,
    });
    return;
  }
  let s;
  for (let i = 0; i < 600; i++) {
    s = await upd('status');
    if (s.state === 'ready') break;
    await T.sleep(50);
  }
  await T.report({ offered: s });
  // The flow holds the update until its dialog is answered; ask until a
  // download of our own runs.
  for (;;) {
    s = await upd('install');
    if (s.state === 'getting' || s.state === 'installing' || s.state === 'error') break;
    await T.sleep(100);
  }
  for (;;) {
    s = await upd('status');
    if (s.state === 'error') {
      T.report({ failed: s });
      return;
    }
    await T.sleep(50);
  }
})();
