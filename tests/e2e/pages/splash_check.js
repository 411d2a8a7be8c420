// Use: put <script src="splash_check.js" data-times="300,2000,2400" data-until="7000"></script> in a test page's head, or evaluate this file and call dorvSplashCheck({times, until});
// times/until are performance.now() ms (since navigation start); window.dorvSplashResult (and the returned promise) then gives the JSON summary, null until done.
(function () {
  "use strict";
  if (window.dorvSplashCheck) return;
  var clock = performance, later = setTimeout;
  var me = document.currentScript;
  var running = null;

  function now() { return Math.round(clock.now()); }
  function overlay() { return document.getElementById("dorv-splash"); }
  function navStart() {
    var n = clock.getEntriesByType ? clock.getEntriesByType("navigation")[0] : null;
    return n ? Math.round(n.responseStart) : null;
  }

  // How far a part of the logo is drawn right now.
  function drawn(c) {
    var cs = getComputedStyle(c);
    return { opacity: Number(cs.opacity), dashoffset: parseFloat(cs.strokeDashoffset) || 0, transform: cs.transform };
  }

  // What the overlay is when first seen: its markup and the animations on it.
  function describe(o) {
    var svg = o.querySelector("svg"), word = o.querySelector("span");
    var parts = [];
    if (svg) {
      for (var i = 0; i < svg.children.length; i++) {
        var c = svg.children[i];
        if (c.localName === "style") continue;
        parts.push({ tag: c.localName, cls: c.getAttribute("class"), fill: c.getAttribute("fill"),
          stroke: c.getAttribute("stroke"), stroke_width: c.getAttribute("stroke-width"),
          rx: c.getAttribute("rx"), width: c.getAttribute("width"), height: c.getAttribute("height"),
          linecap: c.getAttribute("stroke-linecap"), linejoin: c.getAttribute("stroke-linejoin"),
          computed: drawn(c) });
      }
    }
    var anims = [];
    if (o.getAnimations) {
      o.getAnimations({ subtree: true }).forEach(function (a) {
        var t = a.effect && a.effect.getTiming ? a.effect.getTiming() : {};
        var frames = a.effect && a.effect.getKeyframes ? a.effect.getKeyframes() : [];
        anims.push({ name: a.animationName || a.id || "", target: a.effect && a.effect.target ?
          a.effect.target.getAttribute("class") : null, delay: t.delay, duration: t.duration,
          easing: frames.length ? frames[0].easing : t.easing, fill: t.fill, iterations: t.iterations, state: a.playState });
      });
    }
    return {
      parent: o.parentNode === document.documentElement ? "html" : (o.parentNode ? o.parentNode.nodeName.toLowerCase() : null),
      in_body: !!(document.body && document.body.contains(o)),
      aria_hidden: o.getAttribute("aria-hidden"),
      style: o.getAttribute("style"),
      children: Array.prototype.map.call(o.children, function (c) { return c.localName; }),
      svg: svg ? { width: svg.getAttribute("width"), height: svg.getAttribute("height"),
        view_box: svg.getAttribute("viewBox"), parts: parts } : null,
      word: word ? { text: word.textContent, style: word.getAttribute("style") } : null,
      z_index: getComputedStyle(o).zIndex,
      animations: anims
    };
  }

  window.dorvSplashCheck = function (opts) {
    if (running) return running;
    opts = opts || {};
    var times = (opts.times || []).slice().sort(function (a, b) { return a - b; });
    var until = opts.until || 7000;
    var result = {
      started_at: now(),
      // The overlay's script runs when the document is made, after the
      // answer began to arrive: its start lies after this time.
      response_start: navStart(),
      load_at: null,
      ready_at_fade: null,
      present_at_start: !!overlay(),
      reduced_motion: matchMedia("(prefers-reduced-motion: reduce)").matches,
      storage: null,
      first_seen_at: null,
      overlay: null,
      fade_at: null,
      removed_at: null,
      samples: [],
      done_at: null
    };
    try { result.storage = sessionStorage.getItem("dorv-splash"); } catch (e) { result.storage = "error: " + e; }
    window.dorvSplashResult = null;

    var seen = null;
    function look() {
      var o = overlay();
      if (o && !seen) {
        seen = o;
        result.first_seen_at = now();
        result.overlay = describe(o);
      }
      if (seen && result.fade_at === null && seen.style.opacity === "0") {
        result.fade_at = now();
        result.ready_at_fade = document.readyState;
      }
      if (seen && result.removed_at === null && !seen.isConnected) result.removed_at = now();
    }
    if (document.readyState === "complete") result.load_at = "before";
    else window.addEventListener("load", function () { result.load_at = now(); });
    var watch = new MutationObserver(look);
    watch.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    look();

    running = new Promise(function (resolve) {
      var pending = times.length, finished = false;
      // Done once every sample is taken and the overlay is gone (or the time is up).
      function tick() {
        if (finished) return true;
        look();
        if (pending > 0 || (result.removed_at === null && now() < until)) return false;
        finished = true;
        watch.disconnect();
        result.done_at = now();
        window.dorvSplashResult = JSON.stringify(result);
        resolve(window.dorvSplashResult);
        return true;
      }
      times.forEach(function (t) {
        later(function () {
          look();
          var o = overlay();
          var svg = o && o.querySelector("svg");
          result.samples.push({ t: t, at: now(), present: !!o,
            opacity: o ? Number(getComputedStyle(o).opacity) : null,
            parts: svg ? Array.prototype.filter.call(svg.children, function (c) { return c.localName !== "style"; })
              .map(drawn) : null });
          pending--;
          tick();
        }, Math.max(0, t - clock.now()));
      });
      (function poll() { if (!tick()) later(poll, 50); })();
    });
    return running;
  };

  if (me && me.dataset && me.dataset.times !== undefined) {
    window.dorvSplashCheck({
      times: me.dataset.times ? me.dataset.times.split(",").map(Number) : [],
      until: me.dataset.until ? Number(me.dataset.until) : undefined
    });
  }
})();
