// One status request with the action the test names.
(async () => {
  T.report((await T.call('dorv_ai_get', { action: T.params.action })).ok);
})();
