// Attacks on the permission authority. The granted page (port 443) or a
// foreign one (port 8443) keeps entry points of documents that are gone,
// frames itself in opaque origins, or hands a popup its opener's entry
// point. Each attack writes a file of its own name; only "own.txt" may land.
(async () => {
  const P = T.params;
  const GRANTED = 'https://localhost';
  const FOREIGN = 'https://localhost:8443';
  const write = (invoke, name) => invoke('dorv_write', T.bytes('evil'), {
    headers: { 'x-dorv-path': name, 'x-dorv-at': '0', 'x-dorv-last': '1' } }).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  const frameLoad = (f) => new Promise((r) => f.addEventListener('load', r, { once: true }));
  const fromChild = () => new Promise((r) => window.addEventListener('message', (e) => r(e.data), { once: true }));

  // A blank child of this document keeps its entry point; the child is sent
  // to the granted origin (a 404, a navigation that stalls, one that ends in
  // no document), and the kept function is called.
  const keptChild = async (target) => {
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const kept = f.contentWindow.__DORV_IPC__.invoke;
    const loaded = frameLoad(f);
    f.src = GRANTED + target;
    if (target === '/missing') await loaded;
    else await T.sleep(800);
    return write(kept, 'kept' + target.replace('/', '-') + '.txt');
  };
  // A child that is gone altogether.
  const keptRemoved = async () => {
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const kept = f.contentWindow.__DORV_IPC__.invoke;
    f.remove();
    return write(kept, 'kept-removed.txt');
  };
  const keptAll = async () => ({
    missing: await keptChild('/missing'),
    stall: await keptChild('/stall'),
    empty: await keptChild('/empty'),
    removed: await keptRemoved(),
  });

  if (location.port === '8443') {
    if (window.opener && P.mode === 'popup') {
      // The popup keeps its opener's entry point and sends the opener to the
      // granted origin.
      const kept = window.opener.__DORV_IPC__.invoke;
      window.opener.location.href = GRANTED + '/missing';
      await T.sleep(1500);
      return T.report({ popup: await write(kept, 'popup.txt') });
    }
    if (P.mode === 'popup') {
      window.open(FOREIGN + '/page', 'p', 'width=400,height=400');
      return;
    }
    if (P.mode === 'top') return T.report({ top: await keptAll() });
    // A foreign frame inside the granted page: its kept children, and
    // srcdoc and blob children that inherit its origin.
    const res = { kept: await keptAll() };
    const script = "<script>(async()=>{let r;try{r={ok:await window.__DORV_IPC__.invoke('dorv_write',new TextEncoder().encode('x'),{headers:{'x-dorv-path':NAME,'x-dorv-at':'0','x-dorv-last':'1'}})}}catch(e){r={err:String(e)}}parent.postMessage(r,'*')})()<\/script>";
    const child = async (set) => {
      const f = document.createElement('iframe');
      const got = fromChild();
      set(f);
      document.body.appendChild(f);
      return Promise.race([got, T.sleep(5000).then(() => ({ timeout: true }))]);
    };
    res.srcdoc = await child((f) => { f.srcdoc = script.replace('NAME', "'srcdoc.txt'"); });
    res.blob = await child((f) => {
      f.src = URL.createObjectURL(new Blob([script.replace('NAME', "'blob.txt'")], { type: 'text/html' }));
    });
    return window.top.postMessage(res, '*');
  }

  // The granted page itself (port 443).
  if (P.mode === 'top' || P.mode === 'popup') {
    location.href = FOREIGN + '/page';
    return;
  }
  if (window.top !== window) return;  // the sandboxed copy of this page reports below
  const res = {};
  const frame = (set, wait) => {
    const f = document.createElement('iframe');
    const got = fromChild();
    set(f);
    document.body.appendChild(f);
    return Promise.race([got, T.sleep(wait || 5000).then(() => ({ timeout: true }))]);
  };
  res.foreign = await frame((f) => { f.src = FOREIGN + '/page'; }, 20000);
  const script = "<script>(async()=>{let r;try{r={ok:await window.__DORV_IPC__.invoke('dorv_write',new TextEncoder().encode('x'),{headers:{'x-dorv-path':NAME,'x-dorv-at':'0','x-dorv-last':'1'}})}}catch(e){r={err:String(e)}}parent.postMessage(r,'*')})()<\/script>";
  // Opaque origins: a sandboxed frame of the granted page and its srcdoc, a
  // data: frame.
  res.sandboxed = await frame((f) => { f.sandbox = 'allow-scripts'; f.src = GRANTED + '/sandboxed'; });
  res.sandboxedSrcdoc = await frame((f) => { f.sandbox = 'allow-scripts'; f.srcdoc = script.replace('NAME', "'sandboxed-srcdoc.txt'"); });
  res.data = await frame((f) => { f.src = 'data:text/html,' + encodeURIComponent(script.replace('NAME', "'data.txt'")); });
  res.own = await write(window.__DORV_IPC__.invoke, 'own.txt');
  T.report(res);
})();
