// Documents other than the main frame's own try to hand addresses to the
// system: a foreign frame's new windows, links and forms without a gesture
// (also sandboxed with allow-popups), a foreign frame in a closed shadow
// root navigating itself, a frame that navigates and has its host remove it
// at once, and a popup that sends its opener to an address. Each part runs
// alone, so it shows its own way through. Last, the main document clicks a
// link of its own, which must be the only address handed over.
(async () => {
  const FOREIGN = 'https://localhost:8443';
  const q = new URLSearchParams(location.search);
  const tag = q.get('tag') || '';
  const click = (url, target) => {
    const a = document.createElement('a');
    a.href = url;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
  };
  const submit = (action, target) => {
    const f = document.createElement('form');
    f.method = 'post';
    f.action = action;
    f.target = target;
    document.body.appendChild(f);
    f.submit();
  };
  if (location.port === '8443') {
    const role = q.get('role');
    const up = window.opener || window.parent;
    if (role === 'frame') {
      window.open('mailto:frame-open' + tag + '@example.com');
      window.open('http://localhost/frame-open' + tag);
      window.open('news:frame-open' + tag);
      click('mailto:frame-blank' + tag + '@example.com', '_blank');
      click('mailto:frame-top' + tag + '@example.com', '_top');
      click('mailto:frame-named' + tag + '@example.com', 'elsewhere' + tag);
      submit('mailto:frame-form' + tag + '@example.com', '_blank');
      await T.sleep(800);
      submit('mailto:frame-form-top' + tag + '@example.com', '_top');
    } else if (role === 'self') {
      location.href = 'mailto:frame-self' + tag + '@example.com';
    } else if (role === 'vanish') {
      location.href = 'mailto:frame-vanished@example.com';
      up.postMessage('remove-me', '*');
      return;
    } else if (role === 'popup') {
      window.opener.location = 'mailto:popup-opener@example.com';
      await T.sleep(1500);
      up.postMessage('done', '*');
      window.close();
      return;
    }
    await T.sleep(1500);
    up.postMessage('done', '*');
    return;
  }
  const message = () => new Promise((r) => window.addEventListener('message', (e) => r(e.data), { once: true }));
  const frame = async (src, set) => {
    const f = document.createElement('iframe');
    f.src = src;
    if (set) set(f);
    const got = message();
    (f.host || document.body).appendChild(f);
    const said = await Promise.race([got, T.sleep(15000).then(() => 'timeout')]);
    f.remove();
    return said;
  };
  const seen = {};
  // A foreign frame inside a closed shadow root, the page's only frame.
  const host = document.createElement('div');
  document.body.appendChild(host);
  const shadow = host.attachShadow({ mode: 'closed' });
  seen.shadow = await frame(FOREIGN + '/page?role=self&tag=-shadow', (f) => { f.host = shadow; });
  await T.sleep(1500);
  // A frame navigates and has itself removed at once.
  seen.vanish = await frame(FOREIGN + '/page?role=vanish');
  await T.sleep(1500);
  seen.frame = await frame(FOREIGN + '/page?role=frame');
  seen.sandboxed = await frame(FOREIGN + '/page?role=frame&tag=-sandboxed', (f) => {
    f.sandbox = 'allow-scripts allow-popups allow-forms';
  });
  await T.sleep(1500);
  // A popup of an allowed host, opened while no frame is left.
  const fromPopup = message();
  seen.popupOpened = window.open(FOREIGN + '/page?role=popup', 'p', 'width=400,height=400') !== null;
  seen.popup = await Promise.race([fromPopup, T.sleep(15000).then(() => 'timeout')]);
  await T.sleep(1500);
  seen.before = await T.opened();
  click('mailto:main-last@example.com');
  for (let k = 0; k < 200 && (await T.opened()) <= seen.before; k++) await T.sleep(50);
  seen.href = location.href;
  T.report(seen);
})();
