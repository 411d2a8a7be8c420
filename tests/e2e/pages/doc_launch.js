// Files opened with the program: the first launch's slots, then the files
// that a later launch hands over through the page hook.
(async () => {
  const text = (r) => (r.ok ? new TextDecoder().decode(new Uint8Array(r.ok)) : r);
  window.__dorvPdfMore = async (slots) => {
    const m = { more: slots, count: await T.call('dorv_pdf_count'), opened: [], heads: [] };
    for (const n of slots) {
      m.opened.push(await T.call('dorv_pdf_opened', { n }));
      m.heads.push(text(await T.call('dorv_pdf_read', { n, at: 0, len: 64 })));
    }
    m.recent = await T.call('dorv_pdf_recent');
    // Reopening the second recent entry moves it to the front.
    m.reopen = await T.call('dorv_pdf_reopen', { rec: m.recent.ok[1].key });
    m.reopenUnknown = await T.call('dorv_pdf_reopen', { rec: '0000000000000000' });
    m.recentAfter = await T.call('dorv_pdf_recent');
    m.reveal = await T.call('dorv_pdf_reveal', { n: slots[0] });
    T.report(m);
  };
  const r = {};
  r.count = await T.call('dorv_pdf_count');
  r.opened = [await T.call('dorv_pdf_opened', { n: 0 }), await T.call('dorv_pdf_opened', { n: 1 })];
  r.pastEnd = await T.call('dorv_pdf_opened', { n: 2 });
  r.head = text(await T.call('dorv_pdf_read', { at: 0, len: 5 }));  // no n: slot 0
  r.tail = await T.call('dorv_pdf_read', { n: 1, at: 4, len: 1 << 20 });
  r.beyond = await T.call('dorv_pdf_read', { n: 1, at: 1 << 20, len: 4 });
  r.noFile = await T.call('dorv_pdf_read', { n: 2, at: 0, len: 4 });
  r.recent = await T.call('dorv_pdf_recent');
  T.report(r);
})();
