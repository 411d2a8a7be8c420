// Only the platform's own page hands addresses to the system. params.part
// picks what the platform's page (port 443) does; frames and the pages they
// send the window to are this script too, told apart by ?role=. Parts that
// need the user's click report {click: [x, y]} (window coordinates) and wait
// for it; each part reports {done: ...} at its end.
(async () => {
  const q = new URLSearchParams(location.search);
  const role = q.get('role');
  // A navigation of the window that starts cancels the page's loads.
  const link = (url, text) => {
    const a = document.createElement('a');
    a.href = url;
    a.textContent = text || url;
    a.style.cssText = 'display:block;width:320px;height:90px;margin:6px;background:#ddd;font:20px sans-serif';
    document.body.appendChild(a);
    return a;
  };
  const button = (text, onclick) => {
    const b = document.createElement('button');
    b.textContent = text;
    b.style.cssText = 'display:block;width:320px;height:90px;margin:6px;font:20px sans-serif';
    b.addEventListener('click', onclick);
    document.body.appendChild(b);
    return b;
  };
  // The opening overlay covers the maker's pages for a moment.
  const shown = async () => {
    for (let k = 0; k < 100 && document.getElementById('dorv-splash'); k++) await T.sleep(100);
  };
  // Asks the test to click the middle of el (in a frame: offset by the
  // frame's place in its parent, which the parent adds).
  const clickMe = async (el, extra) => {
    await shown();
    const r = el.getBoundingClientRect();
    const at = [r.x + r.width / 2, r.y + r.height / 2];
    if (window !== top) return parent.postMessage({ at }, '*');
    return T.report({ click: at, ...extra });
  };
  const message = () => new Promise((r) => addEventListener('message', (e) => r(e.data), { once: true }));
  const frame = (src) => {
    const f = document.createElement('iframe');
    f.src = src;
    f.style.cssText = 'width:420px;height:200px';
    document.body.appendChild(f);
    return f;
  };
  // Relays a frame's request for a click, in this window's coordinates.
  const relay = (f) => message().then(async ({ at }) => {
    await shown();
    const r = f.getBoundingClientRect();
    T.report({ click: [r.x + at[0], r.y + at[1]] });
  });

  // A frame that sends the window to a page of its own: at once, or when
  // the user clicks inside it.
  if (role === 'taker') {
    const to = location.origin + '/page?role=taken';
    if (q.get('how') === 'click') clickMe(button('take the window', () => { top.location = to; }));
    else top.location = to;
    return;
  }
  // The page such a frame put in the window: its script tries every way;
  // then the user clicks a button whose handler clicks a tel: link by
  // script, and last a mailto: link of the page, the one thing handed over.
  if (role === 'taken') {
    await shown();
    const tries = ['x-dorv-test:taken-href', 'mailto:taken-open@example.com', 'tel:+4930111',
      'http://localhost/taken-link', 'mailto:taken-form@example.com'];
    location.href = tries[0];
    await T.sleep(300);
    window.open(tries[1]);
    await T.sleep(300);
    link(tries[2]).click();
    await T.sleep(300);
    link(tries[3]).click();
    await T.sleep(300);
    const f = document.createElement('form');
    f.method = 'post';
    f.action = tries[4];
    document.body.appendChild(f);
    f.submit();
    await T.sleep(500);
    const hidden = link('tel:+4930222', 'hidden');
    await clickMe(button('clicks a link by script', () => hidden.click()), { step: 'button', origin: location.origin });
    await T.sleep(800);
    await clickMe(link('mailto:taken-user@example.com', 'write'), { step: 'link' });
    return;
  }
  // A frame that copies the main page's request when told to.
  if (role === 'copier') {
    addEventListener('message', (e) => {
      const url = e.data;
      const a = link(url);
      a.target = '_top';
      a.click();
      window.open(url);
      location.href = url;
    });
    parent.postMessage('ready', '*');
    return;
  }
  if (role === 'idle') return;
  // A frame the user clicked into: when the user clicks the page next, the
  // frame loses the focus inside that click and sends the window to mailto:
  // a moment later, with the gesture the web view carries on.
  if (role === 'focus') {
    clickMe(button('focus me', () => parent.postMessage({ focused: true }, '*')));
    addEventListener('blur', () => {
      T.report({ blurred: true });
      setTimeout(() => { top.location = 'mailto:borrowed@example.com'; }, 150);
    });
    return;
  }

  const part = T.params.part;
  if (part === 'taken') {
    const f = frame(T.params.frame);
    if (T.params.frame.includes('how=click')) relay(f);
    return;
  }
  if (part === 'frame-sources') {
    // Each source in a platform document of its own with no other frame
    // beside it, then one added and removed at once, then one in the
    // page's markup; last, the page's own link.
    const step = Number(q.get('step') || 0);
    const sources = ['mailto:frame-src@example.com', 'tel:+4930333', 'http://localhost/frame-src', 'x-dorv-test:frame-src'];
    if (step < sources.length) {
      frame(sources[step]);
    } else if (step === sources.length) {
      frame('mailto:frame-gone@example.com').remove();
    } else if (step === sources.length + 1) {
      location.href = '/parsed';
      return;
    } else {
      const before = await T.opened();
      link('mailto:frame-last@example.com').click();
      T.report({ done: { before, last: await T.untilOpened(before + 1) } });
      return;
    }
    await T.sleep(700);
    location.href = '/page?step=' + (step + 1);
    return;
  }
  if (part === 'prevented') {
    // The page handles a mailto: link itself; a foreign frame then asks for
    // that very address, as a link to the top, a new window and its own
    // location.
    const f = frame('https://localhost:8443/page?role=copier');
    await message();
    const url = 'mailto:prevented@example.com';
    const a = link(url);
    a.addEventListener('click', (e) => e.preventDefault());
    a.click();
    f.contentWindow.postMessage(url, '*');
    await T.sleep(1500);
    const before = await T.opened();
    link('mailto:prevented-last@example.com').click();
    T.report({ done: { before, last: await T.untilOpened(before + 1) } });
    return;
  }
  if (part === 'redirect') {
    // A frame's redirect to mailto: first, then the page's own links that
    // the server sends to mailto: and to http:.
    frame('https://localhost/to-mail?frame');
    await T.sleep(1000);
    const before = await T.opened();
    link('https://localhost/to-mail').click();
    const mail = await T.untilOpened(before + 1);
    link('https://localhost/to-http').click();
    const http = await T.untilOpened(before + 2);
    T.report({ done: { before, mail, http, href: location.href } });
    return;
  }
  if (part === 'borrow') {
    const f = frame('https://localhost:8443/page?role=focus');
    await relay(f);
    await message();  // the frame has the focus
    await T.sleep(1500);
    await clickMe(button('nothing', () => {}));
    await T.sleep(1500);
    const before = await T.opened();
    link('mailto:borrow-last@example.com').click();
    T.report({ done: { before, last: await T.untilOpened(before + 1) } });
    return;
  }
  if (part === 'handler') {
    // The platform's "write to us" button beside a frame of another origin.
    const f = frame('https://localhost:8443/page?role=idle');
    await new Promise((r) => f.addEventListener('load', r, { once: true }));
    clickMe(button('write to us', () => { location.href = 'mailto:write-to-us@example.com'; }));
  }
})();
