// A popup of an allowed host asks for new windows and addresses of its own
// (none may reach the system), then the main page opens blank popups until
// the window's bound refuses them.
(async () => {
  const q = new URLSearchParams(location.search);
  if (q.get('role') === 'judge') {
    const a = document.createElement('a');
    a.href = 'mailto:popup-link@example.com';
    document.body.appendChild(a);
    const r = {
      open: [window.open('mailto:popup-open@example.com') !== null, window.open('http://localhost/popup-open') !== null],
    };
    a.click();
    location.href = 'tel:+4930777';
    await T.sleep(1500);
    window.opener.postMessage(r, '*');
    return;
  }
  const judged = new Promise((r) => window.addEventListener('message', (e) => r(e.data), { once: true }));
  const judge = window.open('https://localhost:8443/page?role=judge', 'judge', 'width=400,height=400') !== null;
  const res = { judge, popup: await Promise.race([judged, T.sleep(20000).then(() => 'timeout')]) };
  res.blank = 0;
  for (let i = 0; i < 12; i++) if (window.open('about:blank', 'blank' + i, 'width=200,height=200') !== null) res.blank++;
  await T.sleep(1000);
  T.report(res);
})();
