// Takes up an update that the start-up flow offered and the user put off,
// then reports from the restarted program.
(async () => {
  const upd = async (action) => (await T.call('dorv_update', { action })).ok;
  if (window.__DORV_MODEL__ !== '1.0.0') {
    T.report({
      restarted: window.__DORV_MODEL__,
      status: await upd('status'),
      count: (await T.call('dorv_pdf_count', {})).ok,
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
