// A copy of slot 0 written in pieces, save-as and export with scripted
// save dialogs.
(async () => {
  const p = T.params;
  const r = {};
  const piece = (n, text, at, last) => T.call('dorv_pdf_write', T.bytes(text), {
    headers: { 'x-dorv-n': String(n), 'x-dorv-at': String(at), 'x-dorv-last': last ? '1' : '0' },
  });
  const text = (a) => (a.ok ? new TextDecoder().decode(new Uint8Array(a.ok)) : a);
  const hex = (name) => Array.from(T.bytes(name), (b) => b.toString(16).padStart(2, '0')).join('');

  r.ownFile = await piece(0, '%PDF-mine', 0, true);
  r.copy = await T.call('dorv_pdf_copy', { n: 0 });
  const n = r.copy.ok.n;
  const [a, b, c] = p.pieces;
  r.notPdf = await piece(n, '%PDF', 0, false);
  r.p1 = await piece(n, a, 0, false);
  r.afterP1 = await T.call('dorv_pdf_opened', { n });
  r.wrongOffset = await piece(n, b, a.length + 1, false);
  r.p2 = await piece(n, b, a.length, false);
  r.afterP2 = await T.call('dorv_pdf_opened', { n });
  r.p3 = await piece(n, c, a.length + b.length, true);
  r.afterP3 = await T.call('dorv_pdf_opened', { n });
  r.written = text(await T.call('dorv_pdf_read', { n, at: 0, len: 1000 }));
  r.recent = await T.call('dorv_pdf_recent');
  // A second round that fails on its way leaves the finished file as it was.
  r.again = await piece(n, p.again, 0, false);
  r.againWrong = await piece(n, 'x', 1, true);
  r.stillWritten = text(await T.call('dorv_pdf_read', { n, at: 0, len: 1000 }));

  // The dialog answers the slot's own file: a free copy name stands in.
  r.saveOwn = await T.call('dorv_pdf_save_as', { n: 0 });
  // The dialog answers Final.txt: the document is saved as Final.pdf.
  r.saveNew = await T.call('dorv_pdf_save_as', { n: 0, name: 'Final' });
  r.saveNewWrite = await piece(r.saveNew.ok.n, p.final, 0, true);
  r.count = await T.call('dorv_pdf_count');
  r.recentAfter = await T.call('dorv_pdf_recent');

  const body = T.bytes(p.exportBody);
  const exportHeaders = { 'x-dorv-name': hex(p.exportName) };
  r.exported = await T.call('dorv_pdf_export', body, { headers: exportHeaders });
  r.exportCancelled = await T.call('dorv_pdf_export', body, { headers: { ...exportHeaders, 'x-dorv-n': '9' } });
  T.report(r);
})();
