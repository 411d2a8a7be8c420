"""The opening overlay in the real web view: its make-up, its life on a page
that loads quickly and on one that never finishes loading, once per origin,
never off the site's host, and a logo that stands still with reduced motion.

Times are the page's own (performance.now); the overlay's script starts when
the document is made, after the answer began to arrive (the probe's
response_start), so "at least N ms after the start" is checked from that
moment, and "gone by N ms" with room for a busy machine.
"""
import os
import unittest

from harness import E2ETest

STYLE = ("position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;align-items:center;"
         "justify-content:center;gap:18px;background:#0B302D;transition:opacity .45s ease;"
         "font:600 15px/1.2 system-ui,'Segoe UI',sans-serif;letter-spacing:.2em;color:#F4EFE6")
# Timers never fire early, but the page clock is coarse; timers on a loaded
# machine may come late.
EARLY = 5
LATE = 750
STALL = {"/stall.png": (200, {"Content-Type": "image/png"}, b"\x89PNG", 60)}


class Overlay(E2ETest):
    def run_plan(self, plan, routes=None, count=None):
        self.start("splash_run", plan=plan)
        self.site.routes.update(routes or {})
        results = [self.site.result(40) for _ in range(count or len(plan))]
        for r in results:
            self.assertNotIn("pageError", r)
        return results

    def assert_life(self, probe, fade_after, gone_by):
        """Fades no earlier than fade_after ms from the start, is removed 500
        ms after the fade, and is gone by gone_by ms."""
        start = probe["response_start"]
        self.assertIsNotNone(probe["fade_at"], probe)
        self.assertIsNotNone(probe["removed_at"], probe)
        self.assertGreaterEqual(probe["fade_at"] - start, fade_after - EARLY, probe)
        self.assertGreaterEqual(probe["removed_at"] - probe["fade_at"], 500 - EARLY, probe)
        self.assertLessEqual(probe["removed_at"] - probe["fade_at"], 500 + LATE, probe)
        self.assertLessEqual(probe["removed_at"] - start, gone_by + LATE, probe)

    def test_first_page_shows_the_overlay_and_a_quick_page_drops_it_by_2300_ms(self):
        [r] = self.run_plan([{"times": [300, 1200], "until": 5000}])
        p = r["probe"]
        self.assertTrue(p["present_at_start"])
        self.assertEqual(p["storage"], "1")
        o = p["overlay"]
        self.assertEqual((o["parent"], o["in_body"], o["aria_hidden"]), ("html", False, "true"))
        self.assertEqual(o["style"], STYLE)
        self.assertEqual(o["z_index"], "2147483647")
        self.assertEqual(o["children"], ["svg", "span"])
        self.assertEqual(o["word"], {"text": "DORV", "style": "opacity:.85"})
        svg = o["svg"]
        self.assertEqual((svg["width"], svg["height"], svg["view_box"]), ("132", "132", "0 0 512 512"))
        parts = svg["parts"]
        self.assertEqual([(x["tag"], x["fill"], x["stroke"]) for x in parts],
                         [("rect", "#0B302D", None), ("path", "none", "#C8653A"), ("path", "none", "#F4EFE6")]
                         + [("rect", "#D9A441", None)] * 4)
        self.assertEqual((parts[0]["width"], parts[0]["height"], parts[0]["rx"]), ("512", "512", "112"))
        for line in parts[1:3]:
            self.assertEqual((line["stroke_width"], line["linecap"], line["linejoin"]), ("24", "round", "round"))
        for block in parts[3:]:
            self.assertEqual((block["width"], block["height"], block["rx"]), ("29", "29", "4"))
        # The logo is still being drawn when the overlay is first seen (the
        # last part is done 1.4 s after the start).
        self.assertGreater(parts[1]["computed"]["dashoffset"], 0)
        self.assertLess(parts[6]["computed"]["opacity"], 1)

        anims = {a["target"]: a for a in o["animations"]}
        self.assertEqual(len(o["animations"]), 6, o["animations"])
        outer, inner = anims["dorv-splash-line"], anims["dorv-splash-line dorv-splash-inner"]
        for a, delay in ((outer, 0), (inner, 250)):
            self.assertEqual((a["duration"], a["delay"], a["easing"], a["fill"], a["iterations"]),
                             (1600, delay, "cubic-bezier(0.6, 0, 0.3, 1)", "forwards", 1))
        for n, delay in enumerate((750, 850, 950, 1050), 1):
            a = anims["dorv-splash-block dorv-splash-b%d" % n]
            self.assertEqual((a["duration"], a["delay"], a["easing"], a["fill"], a["iterations"]),
                             (350, delay, "ease-out", "forwards", 1))

        self.assertEqual([(s["t"], s["present"], s["opacity"]) for s in p["samples"]],
                         [(300, True, 1), (1200, True, 1)])
        self.assertLess(p["load_at"], p["fade_at"])
        self.assertEqual(p["ready_at_fade"], "complete")
        self.assert_life(p, 1800, 2300)

    def test_a_load_that_never_comes_holds_the_overlay_until_6000_ms(self):
        [r] = self.run_plan([{"stall": True, "times": [2500, 5500], "until": 9000}], STALL)
        p = r["probe"]
        self.assertTrue(p["present_at_start"])
        self.assertIsNone(p["load_at"])
        self.assertEqual(p["ready_at_fade"], "interactive")
        self.assertEqual([(s["t"], s["present"], s["opacity"]) for s in p["samples"]],
                         [(2500, True, 1), (5500, True, 1)])
        # The logo is finished long before the fade.
        parts = p["samples"][0]["parts"]
        self.assertEqual([x["dashoffset"] for x in parts[1:3]], [0, 0])
        self.assertEqual([x["opacity"] for x in parts[3:]], [1] * 4)
        self.assert_life(p, 6000, 6500)

    def test_shown_once_per_origin_and_never_off_the_sites_host(self):
        watch = {"times": [200], "until": 2600}
        plan = [
            {"until": 5000, "next": "reload"},
            dict(watch, next="/page"),                        # the reload
            dict(watch, next="https://localhost:8443/page"),  # the same origin
            {"until": 5000, "next": "blob"},                  # another origin of the site's host
        ]
        first, reload, same, other, blob = self.run_plan(plan, count=5)
        self.assertEqual([r["i"] for r in (first, reload, same, other, blob)], [0, 1, 2, 3, 4])
        self.assertTrue(first["probe"]["present_at_start"])
        for r in (reload, same):
            p = r["probe"]
            self.assertFalse(p["present_at_start"], r["href"])
            self.assertIsNone(p["first_seen_at"], r["href"])
            self.assertEqual(p["storage"], "1")
            self.assertEqual(p["samples"][0]["present"], False)
        self.assertTrue(other["href"].startswith("https://localhost:8443/page"))
        self.assertTrue(other["probe"]["present_at_start"])
        self.assert_life(other["probe"], 1800, 2300)
        # A page whose host is not the site's (a blob: page has none) shows
        # nothing and stores nothing, though it runs the window's scripts.
        self.assertTrue(blob["href"].startswith("blob:https://localhost:8443/"))
        self.assertEqual((blob["hostname"], blob["overlay"], blob["storage"], blob["model"]),
                         ("", False, None, "string"))

    def test_reduced_motion_draws_the_logo_finished_and_still(self):
        gtk = os.path.join(self.box.home, ".config", "gtk-3.0")
        os.makedirs(gtk)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        [r] = self.run_plan([{"times": [300], "until": 5000}])
        p = r["probe"]
        self.assertTrue(p["reduced_motion"])
        self.assertTrue(p["present_at_start"])
        self.assertEqual(p["overlay"]["animations"], [])
        first_seen = [x["computed"] for x in p["overlay"]["svg"]["parts"]]
        for part in (first_seen, p["samples"][0]["parts"]):
            self.assertEqual([x["dashoffset"] for x in part[1:3]], [0, 0])
            self.assertEqual([(x["opacity"], x["transform"]) for x in part[3:]], [(1, "none")] * 4)
        # The overlay itself still fades out on time.
        self.assert_life(p, 1800, 2300)


if __name__ == "__main__":
    unittest.main()
