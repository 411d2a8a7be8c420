// A chat under way when the window closes: the pack is imported, then a
// chat goes out whose answer the engine drips, and the page reports that
// it has asked.
(async () => {
  const add = await T.call('dorv_ai_add');
  const chat = T.call('dorv_ai', T.bytes(JSON.stringify({ messages: [{ role: 'user', content: 'slow' }] })));
  T.report({ add });
  await chat;
})();
