// Follows updates through dorv_update polls, as the bottom bar's update icon
// does: first the start-up flow's, whose download fails, then one of its own.
(async () => {
  const upd = async (action) => (await T.call('dorv_update', { action })).ok;
  const seen = new Set();
  const until = async (state) => {
    let s;
    for (let i = 0; i < 1200; i++) {
      s = await upd('status');
      seen.add(s.state);
      if (s.state === state) break;
      await T.sleep(25);
    }
    return s;
  };
  const r = {};
  r.flowFailed = await until('error');
  r.capital = await upd('Check');
  // The flow lets go once its notice is closed; until then "check" starts
  // nothing and the stored state stays "error".
  for (let i = 0; i < 1200; i++) {
    r.checking = await upd('check');
    const s = await upd('status');
    seen.add(s.state);
    if (s.state !== 'error') break;
    await T.sleep(25);
  }
  r.ready = await until('ready');
  r.install = await upd('install');
  r.failed = await until('error');
  r.seen = [...seen];
  r.noAction = await T.call('dorv_update', {});
  T.report(r);
})();
