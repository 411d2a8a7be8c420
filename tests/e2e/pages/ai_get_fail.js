// A download that cannot find its files ends in "error".
(async () => {
  const get = async (action) => (await T.call('dorv_ai_get', { action })).ok;
  let s = await get('start');
  for (let i = 0; i < 400 && s.state === 'getting'; i++) {
    await T.sleep(25);
    s = await get('');
  }
  T.report(s);
})();
