"""The main window's navigation, new-window and download rules in the real
web view: what loads in the window, what is handed to the system (recorded
by the test build's opener), which popups open, and where downloads land.

The site's other origin is https://localhost:8443; an https host outside
the allowed list is 127.0.0.1, which the test build trusts the test
certificate for too."""
import json
import os
import re
import subprocess
import unittest

from harness import E2ETest

REFUSED = {"err": "Command dorv_folder not allowed by ACL"}


def program_windows(pid):
    """The program's top-level windows on screen, as (width, height)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        owner = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True, text=True, timeout=10)
        if not owner.stdout.strip().endswith("= %d" % pid):
            continue
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=10).stdout
        if "Map State: IsViewable" in info:
            found.append((int(re.search(r"Width: (\d+)", info)[1]), int(re.search(r"Height: (\d+)", info)[1])))
    return found


class PolicyTest(E2ETest):
    def start_with(self, scenario, routes=None, **params):
        program = self.start(scenario, **params)
        self.site.routes["/__opened"] = (200, {"Content-Type": "text/plain"}, lambda: str(len(self.box.opened())))
        self.site.routes.update(routes or {})
        return program

    def results(self, n):
        got = [self.site.result(40) for _ in range(n)]
        for r in got:
            self.assertNotIn("pageError", r)
        return got

    def urls_opened(self):
        return [(o["what"], o["target"]) for o in self.box.opened()]


class Navigation(PolicyTest):
    def test_other_schemes_go_to_the_system_and_the_page_stays(self):
        file_link = {"how": "link", "url": "file:///etc/hostname"}
        steps = [
            {"how": "link", "url": "http://localhost/page"},  # the site itself, over http
            {"how": "href", "url": "http://localhost/elsewhere?x=1"},
            {"how": "link", "url": "mailto:team@example.com?subject=Plans"},
            {"how": "assign", "url": "tel:+4930123456"},
            # A form's mail address carries its (empty) body.
            {"how": "form", "url": "mailto:forms@example.com", "as": "mailto:forms@example.com?body="},
            # Addresses of local or network files are refused and never reach
            # the system, where opening would run them. WebKit itself refuses
            # to let an https page follow a file: link or set a file: location
            # ("Not allowed to load local resource"); as a popup, and for
            # network files, the program's rule decides.
            file_link,
            {"how": "href", "url": "file:///etc/hosts"},
            {"how": "open", "url": "file:///etc/hostname"},
            {"how": "link", "url": "smb://localhost/share/setup.exe"},
            {"how": "open", "url": "sftp://localhost/home/x.sh"},
            {"how": "blank", "url": "file:///usr/bin/env"},
            # One more for the system, so anything handed over before it shows.
            {"how": "link", "url": "mailto:last@example.com"},
        ]
        program = self.start_with("policy_steps", steps=steps, expect=[1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 6])
        [r] = self.results(1)
        self.assertEqual([s["handed"] for s in r["steps"]], [True] * len(steps), self.urls_opened())
        self.assertEqual([s.get("window") for s in r["steps"] if s["how"] == "open"], [False, False])
        self.assertTrue(r["samePage"])
        self.assertEqual(r["href"], "https://localhost/apps/model")
        handed = [s for s in steps if s["url"].startswith(("http:", "mailto:", "tel:"))]
        self.assertEqual(self.urls_opened(), [("url", s.get("as", s["url"])) for s in handed])
        self.assertIn("Not allowed to load local resource: " + file_link["url"], self.program_log())
        self.assertEqual(len(program_windows(program.proc.pid)), 1)

    def test_virtual_file_system_addresses_never_reach_the_system(self):
        # GVfs's schemes name files too (this machine may run no GVfs: the
        # program refuses its usual schemes all the same).
        steps = [
            {"how": "link", "url": "admin:///etc/shadow"},
            {"how": "href", "url": "trash:///"},
            {"how": "assign", "url": "recent:///"},
            {"how": "link", "url": "archive://file%253A%252F%252F%252Ftmp%252Fa.zip/run.sh"},
            {"how": "open", "url": "mtp://phone/DCIM/"},
            {"how": "link", "url": "computer:///"},
            {"how": "link", "url": "mailto:last@example.com"},
        ]
        self.start_with("policy_steps", steps=steps, expect=[0, 0, 0, 0, 0, 0, 1])
        [r] = self.results(1)
        self.assertTrue(r["steps"][-1]["handed"], self.urls_opened())
        self.assertTrue(r["samePage"])
        self.assertEqual(self.urls_opened(), [("url", "mailto:last@example.com")])

    def test_https_of_any_host_loads_in_the_window(self):
        self.start_with("policy_away")
        # The report of leaving a page and that of the next one's arrival may
        # reach the site in either order.
        hops = {r["hop"]: r for r in self.results(4)}
        blob, foreign, left, elsewhere = (hops.get(h) for h in ("blob", "foreign", "left", "elsewhere"))
        self.assertEqual(blob["hop"], "blob")
        self.assertTrue(blob["href"].startswith("blob:https://localhost/"), blob)
        self.assertEqual(foreign, {"hop": "foreign", "origin": "https://localhost:8443"})
        # The window left the page for https://127.0.0.1:8443: nothing went to the system.
        self.assertEqual(left, {"hop": "left", "from": "https://localhost:8443/page?hop=foreign"})
        self.assertEqual(elsewhere, {"hop": "elsewhere", "origin": "https://127.0.0.1:8443"})
        self.assertEqual(self.box.opened(), [])


class Popups(PolicyTest):
    def test_allowed_hosts_and_blank_pages_open_popup_windows(self):
        steps = [
            {"how": "open", "url": "https://localhost:8443/page?popup=open"},
            {"how": "blank", "url": "https://localhost/page?popup=blank"},
            {"how": "open", "url": "about:blank"},
        ]
        program = self.start_with("policy_steps", steps=steps)
        got = self.results(3)
        main = next(r for r in got if "steps" in r)
        popups = {r["popup"]: r for r in got if "popup" in r}
        self.assertEqual([s.get("window") for s in main["steps"]], [True, None, True])
        self.assertTrue(main["samePage"])
        self.assertEqual(sorted(popups), ["blank", "open"])
        self.assertEqual(popups["open"]["href"], "https://localhost:8443/page?popup=open")
        self.assertTrue(popups["open"]["opener"])
        # A target=_blank link opens without an opener and asks for no size.
        self.assertFalse(popups["blank"]["opener"])
        for p in popups.values():
            self.assertEqual(p["folder"], REFUSED)  # a popup is no main window
            self.assertEqual((p["model"], p["overlay"]), ("undefined", False))
            self.assertGreaterEqual((p["width"], p["height"]), (400, 300))
        self.assertEqual(self.box.opened(), [])
        self.assertEqual(len(program_windows(program.proc.pid)), 4)

    def test_popups_elsewhere_go_to_the_system_and_open_nothing(self):
        steps = [
            {"how": "open", "url": "https://127.0.0.1:8443/page?popup=other-host"},
            {"how": "blank", "url": "https://elsewhere.test/sign-in"},
            {"how": "open", "url": "http://localhost/page?popup=http"},
            {"how": "blank", "url": "mailto:team@example.com"},
        ]
        program = self.start_with("policy_steps", steps=steps, expect=[1, 2, 3, 4])
        [r] = self.results(1)
        self.assertEqual([(s["handed"], s.get("window")) for s in r["steps"]],
                         [(True, False), (True, None), (True, False), (True, None)])
        self.assertTrue(r["samePage"])
        self.assertEqual(self.urls_opened(), [("url", s["url"]) for s in steps])
        self.assertEqual(len(program_windows(program.proc.pid)), 1)

    def test_popups_are_bounded_and_judged_by_the_same_rule(self):
        program = self.start_with("popup_bound")
        [r] = self.results(1)
        # The popup's own new windows and navigations elsewhere open nothing
        # and never reach the system: a popup is never the main document.
        self.assertTrue(r["judge"])
        self.assertEqual(r["popup"], {"open": [False, False]})
        self.assertEqual(self.box.opened(), [])
        # Eight popups at once per window, the popup's own included.
        self.assertEqual(r["blank"], 7)
        self.assertEqual(len(program_windows(program.proc.pid)), 9)


class Downloads(PolicyTest):
    def test_downloads_land_in_the_downloads_folder_under_their_names(self):
        attachment = lambda disposition: {"Content-Type": "application/pdf", "Content-Disposition": disposition}
        routes = {
            "/files/report.pdf": (200, attachment('attachment; filename="report.pdf"'), b"%PDF report"),
            "/get": (200, attachment('attachment; filename="plan 2.ifc"'), b"ISO-10303-21;"),
            # WebKit proposes no name at all when neither the answer nor the
            # address gives one.
            "/": (200, attachment("attachment"), b"nameless"),
            # A name that tries to leave the folder keeps only its last part.
            "/up": (200, attachment('attachment; filename="../../escape.txt"'), b"up"),
            # Not shown in the window, so downloaded under the address's name.
            "/data/export.bin": (200, {"Content-Type": "application/x-dorv-test"}, b"\x00\x01"),
        }
        routes["/__downloads"] = (200, {"Content-Type": "application/json"},
                                  lambda: json.dumps(sorted(os.listdir(self.box.downloads))))
        expected = {"report.pdf": b"%PDF report", "plan 2.ifc": b"ISO-10303-21;", "DORV-download": b"nameless",
                    "escape.txt": b"up", "export.bin": b"\x00\x01"}
        self.start_with("policy_download", routes, urls=["/files/report.pdf", "/get?id=7", "/?download", "/up",
                                                         "/data/export.bin"], names=list(expected))
        [r] = self.results(1)
        listing = sorted(os.listdir(self.box.downloads))
        self.assertEqual(r["arrived"], [True] * 5, listing)
        self.assertEqual(r["href"], "https://localhost/apps/model")
        self.assertEqual(listing, sorted(expected))
        for name, body in expected.items():
            with open(os.path.join(self.box.downloads, name), "rb") as f:
                self.assertEqual(f.read(), body, name)
        self.assertFalse(os.path.exists(os.path.join(self.box.root, "escape.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.box.home, "escape.txt")))
        self.assertEqual(self.box.opened(), [])


if __name__ == "__main__":
    unittest.main()
