#include "main/splash_script.h"

#include <cstdio>

#include "base/text.h"

namespace dorv {
namespace {

// The script up to the site host's literal, and from there on. It is one
// function expression called at once: nothing is left on the page's global
// object, and every name it uses is its own.
//
// The overlay hangs on the document element, beside the body, so the page's
// own code never meets it. The logo is built with DOM calls rather than
// markup, so pages that require trusted types still get it; its animations
// live in a style element scoped to the overlay, and without that style
// element (a strict style policy) the logo simply stands finished.
constexpr std::string_view SCRIPT_HEAD = R"JS((function () {
  "use strict";
  var site = )JS";

constexpr std::string_view SCRIPT_TAIL = R"JS(;
  try {
    var host = location.hostname;
    if (!site || (host !== site && !host.endsWith("." + site))) return;
    if (sessionStorage.getItem("dorv-splash") !== null) return;
    sessionStorage.setItem("dorv-splash", "1");
  } catch (e) {
    return;
  }
  try {
    var NS = "http://www.w3.org/2000/svg";
    var later = setTimeout, clock = performance;
    var overlay = document.createElement("div");
    overlay.id = "dorv-splash";
    overlay.setAttribute("aria-hidden", "true");
    overlay.setAttribute("style", "position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px;background:#0B302D;transition:opacity .45s ease;font:600 15px/1.2 system-ui,'Segoe UI',sans-serif;letter-spacing:.2em;color:#F4EFE6");
    var add = function (parent, tag, attrs) {
      var node = document.createElementNS(NS, tag);
      Object.keys(attrs).forEach(function (name) { node.setAttribute(name, attrs[name]); });
      parent.appendChild(node);
      return node;
    };
    var logo = add(overlay, "svg", { width: "132", height: "132", viewBox: "0 0 512 512" });
    add(logo, "style", {}).textContent =
      "#dorv-splash .dorv-splash-line{stroke-dasharray:1 2;stroke-dashoffset:1;" +
      "animation:dorv-splash-draw 1.6s cubic-bezier(.6,0,.3,1) forwards}" +
      "#dorv-splash .dorv-splash-inner{animation-delay:.25s}" +
      "#dorv-splash .dorv-splash-block{opacity:0;transform:scale(.4);transform-box:fill-box;" +
      "transform-origin:center;animation:dorv-splash-block .35s ease-out forwards}" +
      "#dorv-splash .dorv-splash-b1{animation-delay:.75s}" +
      "#dorv-splash .dorv-splash-b2{animation-delay:.85s}" +
      "#dorv-splash .dorv-splash-b3{animation-delay:.95s}" +
      "#dorv-splash .dorv-splash-b4{animation-delay:1.05s}" +
      "@keyframes dorv-splash-draw{from{stroke-dashoffset:1}to{stroke-dashoffset:0}}" +
      "@keyframes dorv-splash-block{from{opacity:0;transform:scale(.4)}to{opacity:1;transform:scale(1)}}" +
      "@media (prefers-reduced-motion:reduce){#dorv-splash .dorv-splash-line," +
      "#dorv-splash .dorv-splash-block{animation:none;stroke-dashoffset:0;opacity:1;transform:none}}";
    add(logo, "rect", { width: "512", height: "512", rx: "112", fill: "#0B302D" });
    var roof = function (d, colour, extra) {
      add(logo, "path", { "class": "dorv-splash-line" + extra, d: d, pathLength: "1", fill: "none",
        stroke: colour, "stroke-width": "24", "stroke-linecap": "round", "stroke-linejoin": "round" });
    };
    roof("M104 404V236L256 112L408 236V404", "#C8653A", "");
    roof("M164 404V276L256 200L348 276V404", "#F4EFE6", " dorv-splash-inner");
    [[222, 306], [261, 306], [222, 345], [261, 345]].forEach(function (at, i) {
      add(logo, "rect", { "class": "dorv-splash-block dorv-splash-b" + (i + 1), x: String(at[0]), y: String(at[1]),
        width: "29", height: "29", rx: "4", fill: "#D9A441" });
    });
    var word = document.createElement("span");
    word.setAttribute("style", "opacity:.85");
    word.textContent = "DORV";
    overlay.appendChild(word);

    // At document start the document element may not exist yet.
    var gone = false, watcher = null;
    if (document.documentElement) {
      document.documentElement.appendChild(overlay);
    } else {
      watcher = new MutationObserver(function () {
        if (!document.documentElement) return;
        watcher.disconnect();
        watcher = null;
        if (!gone) document.documentElement.appendChild(overlay);
      });
      watcher.observe(document, { childList: true });
    }

    var start = clock.now(), hiding = false;
    var hide = function () {
      if (hiding) return;
      hiding = true;
      later(function () {
        overlay.style.opacity = "0";
        later(function () {
          gone = true;
          if (watcher) { watcher.disconnect(); watcher = null; }
          if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
        }, 500);
      }, Math.max(0, 1800 - (clock.now() - start)));
    };
    if (document.readyState === "complete") hide();
    else window.addEventListener("load", hide);
    later(hide, 6000);
  } catch (e) {}
})();
)JS";

// A double-quoted JavaScript string literal holding the text: every ASCII
// character but letters, digits, '.' and '-' is written as a \u escape, as
// are the two line separators that end a line in older engines. Invalid
// UTF-8 becomes U+FFFD first.
std::string js_string_literal(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (plain || c >= 0x80) {
      if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
      out += static_cast<char>(c);
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", c);
    out += esc;
  }
  out += '"';
  return out;
}

}  // namespace

std::string splash_script(std::string_view site_host) {
  std::string script(SCRIPT_HEAD);
  script += js_string_literal(site_host);
  script += SCRIPT_TAIL;
  return script;
}

}  // namespace dorv
