// Sub-frames that navigate to addresses the main window hands to the
// system: a foreign frame's children (by src, and by their own script) and
// the foreign frame itself. None may reach the system. The main frame's own
// mailto: link, clicked while those frames are there, still does; its tel:
// location does not, as a location change cannot be told from one another
// document made.
(async () => {
  const URLS = ['mailto:frame@example.com', 'tel:+4930123', 'http://localhost/frame', 'smb://files/share', 'news:frame'];
  if (location.port === '8443') {
    if (new URLSearchParams(location.search).has('self')) {
      location.href = 'mailto:self@example.com';
      return;
    }
    for (const url of URLS) {
      const byParent = document.createElement('iframe');
      byParent.src = url;
      document.body.appendChild(byParent);
      const byItself = document.createElement('iframe');
      byItself.srcdoc = '<script>location.href = ' + JSON.stringify(url) + '<\/script>';
      document.body.appendChild(byItself);
    }
    const own = document.createElement('iframe');
    own.src = '/page?self';
    document.body.appendChild(own);
    await T.sleep(2500);
    window.top.postMessage('done', '*');
    location.href = 'mailto:foreign-frame@example.com';
    return;
  }
  const done = new Promise((r) => window.addEventListener('message', r, { once: true }));
  const f = document.createElement('iframe');
  f.src = 'https://localhost:8443/page';
  document.body.appendChild(f);
  await done;
  await T.sleep(1500);
  const afterFrames = await T.opened();
  // A link the main frame's document clicks is known to be its own at once,
  // so the page's loads go on.
  const load = fetch('/slow', { cache: 'no-store' }).then((r) => r.text()).then((t) => t, (e) => 'failed: ' + e);
  await T.sleep(200);
  const click = (url) => {
    const a = document.createElement('a');
    a.href = url;
    document.body.appendChild(a);
    a.click();
  };
  click('mailto:main@example.com');
  const clicked = await T.untilOpened(afterFrames + 1);
  const loadAfterClick = await load;
  location.href = 'tel:+4930999';
  await T.sleep(500);
  click('mailto:last@example.com');
  const last = await T.untilOpened(afterFrames + 2);
  T.report({ afterFrames, clicked, loadAfterClick, last, href: location.href }).catch(() => {});
})();
