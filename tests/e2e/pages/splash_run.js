// Watches the opening overlay on one page after another. params.plan is a
// list of steps; each page runs one: {times, until} for the probe, stall: an
// image that never finishes keeps the load event away, next: "reload", an
// address to go to, or "blob" (a page of this origin whose host is empty,
// with the overlay's storage key cleared first). Every page reports
// {i, href, probe}.
(async () => {
  const plan = T.params.plan;
  const q = new URLSearchParams(location.search);
  // Which step this page is: a reload carries it in session storage, a
  // navigation in the address.
  let i = 0;
  const carried = sessionStorage.getItem('test-next');
  if (carried !== null) {
    i = Number(carried);
    sessionStorage.removeItem('test-next');
  } else if (q.has('i')) {
    i = Number(q.get('i'));
  }
  const step = plan[i];
  if (step.stall) {
    const img = new Image();
    img.src = '/stall.png';
    document.body.appendChild(img);
  }
  await new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = '/pages/splash_check.js';
    s.onload = resolve;
    s.onerror = reject;
    document.head.appendChild(s);
  });
  const probe = JSON.parse(await window.dorvSplashCheck({ times: step.times || [], until: step.until }));
  await T.report({ i, href: location.href, probe });
  if (step.next === 'reload') {
    sessionStorage.setItem('test-next', String(i + 1));
    location.reload();
  } else if (step.next === 'blob') {
    sessionStorage.removeItem('dorv-splash');
    const report = function (i) {
      setTimeout(function () {
        let storage;
        try { storage = sessionStorage.getItem('dorv-splash'); } catch (e) { storage = 'error: ' + e; }
        fetch(location.href.replace(/^blob:/, '').replace(/\/[^/]*$/, '/__result'), {
          method: 'POST',
          body: JSON.stringify({ i, href: location.href, hostname: location.hostname,
            overlay: !!document.getElementById('dorv-splash'), storage,
            model: typeof window.__DORV_MODEL__ }),
        });
      }, 1000);
    };
    const html = '<!doctype html><title>blob</title><script>(' + report + ')(' + (i + 1) + ')</script>';
    location.href = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
  } else if (step.next) {
    const to = new URL(step.next, location.href);
    to.searchParams.set('i', String(i + 1));
    location.href = to.href;
  }
})();
