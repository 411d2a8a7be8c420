// The AI pack download as a page drives it: start, follow, pause, start
// again, until the pack is ready.
(async () => {
  const get = (action) => T.call('dorv_ai_get', { action });
  const r = { seen: [] };
  r.before = await get('');
  r.noAction = await T.call('dorv_ai_get', {});
  r.start = await get('start');
  // Follow the download until the worker has probed the sizes and counts.
  for (let i = 0; i < 400; i++) {
    const s = await get('');
    r.seen.push(s.ok);
    if (s.ok.state === 'getting' && s.ok.done >= T.params.atLeast && s.ok.total === T.params.total) break;
    await T.sleep(25);
  }
  r.pause = await get('pause');
  r.startAgain = await get('start');
  for (let i = 0; i < 600; i++) {
    const s = await get('');
    r.last = s.ok;
    if (s.ok.state !== 'getting') break;
    await T.sleep(50);
  }
  r.after = await get('start');
  T.report(r);
})();
