// Asks for the addresses in params.steps one after another, each
// {how, url}: "link" (a click), "href" or "assign" (location), "blank" (a
// target=_blank click), "open" (window.open) or "form" (a form's submit). After each it waits until
// the system's handler was asked params.expect[i] times in all (the site's
// /__opened tells), or for params.pause ms. Reports what it saw, and that
// it is still the same page. A copy opened as a popup (?popup=name)
// reports itself instead.
(async () => {
  const q = new URLSearchParams(location.search);
  if (q.has('popup')) {
    await T.sleep(300);
    T.report({
      popup: q.get('popup'), href: location.href, opener: !!window.opener,
      width: innerWidth, height: innerHeight,
      folder: await T.call('dorv_folder'),
      // The main window's own scripts stay out of popups.
      model: typeof window.__DORV_MODEL__, overlay: !!document.getElementById('dorv-splash'),
    });
    return;
  }
  const page = Math.random();
  window.__page = page;
  const click = (url, target) => {
    const a = document.createElement('a');
    a.href = url;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  const out = [];
  for (let i = 0; i < T.params.steps.length; i++) {
    const { how, url } = T.params.steps[i];
    const seen = { how, url };
    if (how === 'link') click(url);
    else if (how === 'href') location.href = url;
    else if (how === 'assign') location.assign(url);
    else if (how === 'blank') click(url, '_blank');
    else if (how === 'open') seen.window = window.open(url) !== null;
    else if (how === 'form') {
      const f = document.createElement('form');
      f.method = 'post';
      f.action = url;
      document.body.appendChild(f);
      f.submit();
    }
    if (T.params.expect) seen.handed = await T.untilOpened(T.params.expect[i], 200);
    else await T.sleep(T.params.pause || 300);
    out.push(seen);
  }
  T.report({ steps: out, samePage: window.__page === page, href: location.href });
})();
