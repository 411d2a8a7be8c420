// Clicks the download links in params.urls one after another; after each it
// waits until params.names[i] shows in the Downloads folder (the site's
// /__downloads lists it), so no download cuts the next one short.
(async () => {
  // A download that begins stops the page's loads under way, so a listing
  // may fail; the next one is asked for.
  const listing = async () => {
    try {
      return JSON.parse(await (await fetch('/__downloads', { cache: 'no-store' })).text());
    } catch (e) {
      return [];
    }
  };
  const out = [];
  for (let i = 0; i < T.params.urls.length; i++) {
    const a = document.createElement('a');
    a.href = T.params.urls[i];
    document.body.appendChild(a);
    a.click();
    a.remove();
    let arrived = false;
    for (let k = 0; k < 200 && !arrived; k++) {
      arrived = (await listing()).includes(T.params.names[i]);
      if (!arrived) await T.sleep(50);
    }
    out.push(arrived);
  }
  T.report({ arrived: out, href: location.href });
})();
