// The local AI as a page uses it: readiness, import through the folder
// picker, chats plain and streamed, and the errors of a chat.
(async () => {
  const chat = (content, extra) => T.bytes(JSON.stringify(Object.assign(
    { messages: [{ role: 'user', content }] }, extra || {})));
  const text = (r) => (r.ok ? { ok: new TextDecoder().decode(new Uint8Array(r.ok)) } : r);
  const raw = async (payload) => {
    try {
      const v = await window.__DORV_IPC__.invoke('dorv_ai', payload);
      return { isBuffer: v instanceof ArrayBuffer, text: new TextDecoder().decode(v) };
    } catch (e) {
      return { err: String(e) };
    }
  };
  const r = {};
  r.readyBefore = await T.call('dorv_ai_ready');
  r.chatBefore = await T.call('dorv_ai', chat('hi'));
  r.add = await T.call('dorv_ai_add');
  r.readyAfter = await T.call('dorv_ai_ready');
  r.chat = await raw(chat('grüß dich'));
  // Two chats at once meet at the engine and are both answered.
  const both = await Promise.all([T.call('dorv_ai', chat('one')), T.call('dorv_ai', chat('two'))]);
  r.both = both.map(text);
  r.stream = text(await T.call('dorv_ai', chat('a b c', { stream: true })));
  r.named = await T.call('dorv_ai', { messages: [] });
  r.empty = await T.call('dorv_ai', new Uint8Array(0));
  r.notJson = await T.call('dorv_ai', T.bytes('not json'));
  T.report(r);
})();
