// Follows an update through dorv_update polls, as the bottom bar's update
// icon does: a check, then an install whose download fails.
(async () => {
  const upd = async (action) => (await T.call('dorv_update', { action })).ok;
  const until = async (state) => {
    let s;
    for (let i = 0; i < 400; i++) {
      s = await upd('status');
      seen.add(s.state);
      if (s.state === state) break;
      await T.sleep(20);
    }
    return s;
  };
  const seen = new Set();
  const r = {};
  r.first = await upd('status');
  r.capital = await upd('Check');
  r.check = await upd('check');
  r.ready = await until('ready');
  r.install = await upd('install');
  r.failed = await until('error');
  r.again = await upd('check');
  await until('ready');
  r.seen = [...seen];
  r.noAction = await T.call('dorv_update', {});
  T.report(r);
})();
