// An export through the system's own save dialog; the page keeps calling
// the program while the dialog is open.
(async () => {
  const p = T.params;
  const hex = (name) => Array.from(T.bytes(name), (b) => b.toString(16).padStart(2, '0')).join('');
  let settled = false;
  const exported = T.call('dorv_pdf_export', T.bytes(p.body), { headers: { 'x-dorv-name': hex(p.name) } });
  exported.then(() => { settled = true; });
  // The test answers this address once it has seen the dialog on screen.
  while (!(await fetch('/doc/dialog-seen')).ok) await T.sleep(50);
  const during = [];
  for (let i = 0; i < 3; i++) during.push(await T.call('dorv_pdf_count'), await T.call('dorv_pdf_recent'));
  T.report({ during, settled });
  T.report({ exported: await exported });
})();
