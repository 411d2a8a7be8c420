// Reports each time the start page loads, with a call through the channel.
(async () => {
  T.report({ loaded: true, folder: await T.call('dorv_folder') });
})();
