// Leaves the site's page for a blob: page of its own, from there for the
// site's other origin (port 8443), and from there for another site
// (127.0.0.1) outside the allowed hosts. Each page reports on arrival; the
// site's other origin also when the window leaves it.
(() => {
  const q = new URLSearchParams(location.search);
  if (q.get('hop') === 'elsewhere') {
    T.report({ hop: 'elsewhere', origin: location.origin });
    return;
  }
  if (q.get('hop') === 'foreign') {
    addEventListener('pagehide', () => navigator.sendBeacon('/__result', JSON.stringify({ hop: 'left', from: location.href })));
    T.report({ hop: 'foreign', origin: location.origin }).then(() => {
      location.href = 'https://127.0.0.1:8443/page?hop=elsewhere';
    });
    return;
  }
  const blobPage = function () {
    fetch(location.href.replace(/^blob:/, '').replace(/\/[^/]*$/, '/__result'), {
      method: 'POST', body: JSON.stringify({ hop: 'blob', href: location.href }),
    }).then(function () { location.href = 'https://localhost:8443/page?hop=foreign'; });
  };
  const html = '<!doctype html><title>blob</title><script>(' + blobPage + ')()</script>';
  location.href = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
})();
