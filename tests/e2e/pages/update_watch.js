// Reports every change of the update state, as the bottom bar would show it.
(async () => {
  let last = '';
  for (;;) {
    const s = (await T.call('dorv_update', { action: 'status' })).ok;
    if (s.state !== last) {
      last = s.state;
      await T.report({ state: s.state, error: s.error });
    }
    await T.sleep(50);
  }
})();
