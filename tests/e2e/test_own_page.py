"""Only the platform's own page hands addresses to the system: a frame that
sends the window to a page of its own gets no such right there, only what
the user really clicks in that page; frames' own navigations never count;
a link the page handled itself leaves nothing behind; the page's own
navigations that the server redirects, and its click handlers beside
frames, still count. Real clicks come from xdotool, on an X display of the
module's own: other tests' windows share the suite's display and could be
where a click lands."""
import os
import select
import subprocess
import time
import unittest

from harness import E2ETest


class OwnPage(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ready, tell = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(tell), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    pass_fds=(tell,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(tell)
        with os.fdopen(ready) as f:
            if not select.select([f], [], [], 30)[0]:
                cls.xvfb.kill()
                raise RuntimeError("Xvfb did not start")
            cls.x_env = dict(os.environ, DISPLAY=":" + f.readline().strip())

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(10)
        super().tearDownClass()

    def start_part(self, part, routes=None, **params):
        self.box.extra_env["DISPLAY"] = self.x_env["DISPLAY"]
        program = self.start("own_page", part=part, **params)
        self.site.routes["/__opened"] = (200, {"Content-Type": "text/plain"}, lambda: str(len(self.box.opened())))
        self.site.routes.update(routes or {})
        return program

    def next_result(self, timeout=40):
        r = self.site.result(timeout)
        self.assertNotIn("pageError", r)
        return r

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.x_env, capture_output=True, text=True, timeout=10)

    def click(self, program, at):
        """The user's click at window coordinates of the main window."""
        [window] = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(program.proc.pid)).stdout.split()
        done = self.xdotool("mousemove", "--window", window, str(int(at[0])), str(int(at[1])), "click", "1")
        self.assertEqual(done.returncode, 0, done.stderr)

    def opened_soon(self, n, seconds=5):
        until = time.monotonic() + seconds
        while time.monotonic() < until and len(self.box.opened()) < n:
            time.sleep(0.05)
        return [o["target"] for o in self.box.opened()]

    def window_taken_by(self, taker):
        """A frame sends the window to a page of its own (taker), whose script
        then tries every way to hand an address over, and the user clicks a
        button there whose handler clicks a tel: link by script, and last a
        mailto: link: only that link reaches the system."""
        program = self.start_part("taken", frame=taker)
        r = self.next_result()
        if "how=click" in taker:
            self.click(program, r["click"])
            r = self.next_result()
        self.assertEqual(r.get("step"), "button", r)
        self.assertEqual(r["origin"], taker.split("/page")[0])
        # Location, window.open, a.click() and form.submit() by its script.
        self.assertEqual(self.box.opened(), [])
        self.click(program, r["click"])
        r = self.next_result()
        self.assertEqual(r.get("step"), "link", r)
        self.click(program, r["click"])
        self.assertEqual(self.opened_soon(1), ["mailto:taken-user@example.com"])
        time.sleep(1)
        self.assertEqual(self.opened_soon(1), ["mailto:taken-user@example.com"])

    def test_a_frame_of_the_same_site_that_takes_the_window_gets_only_what_the_user_clicks(self):
        self.window_taken_by("https://localhost:8443/page?role=taker")  # no gesture needed

    def test_a_frame_of_another_site_that_takes_the_window_gets_only_what_the_user_clicks(self):
        self.window_taken_by("https://127.0.0.1:8443/page?role=taker&how=click")  # after the user's click in it

    def test_frames_of_other_addresses_hand_nothing_over(self):
        # A frame in the page's markup, where the page has no other frame.
        parsed = ("<!doctype html><title>parsed</title><iframe src='tel:+4930444'></iframe>"
                  "<script>setTimeout(() => { location.href = '/page?step=7'; }, 700)</script>")
        self.start_part("frame-sources", {"/parsed": (200, {}, parsed)})
        r = self.next_result(60)
        self.assertEqual(r["done"]["before"], 0, self.box.opened())
        self.assertTrue(r["done"]["last"])
        self.assertEqual([o["target"] for o in self.box.opened()], ["mailto:frame-last@example.com"])

    def test_a_prevented_click_leaves_nothing_for_a_frame(self):
        self.start_part("prevented")
        r = self.next_result()
        self.assertEqual(r["done"]["before"], 0, self.box.opened())
        self.assertTrue(r["done"]["last"])
        self.assertEqual([o["target"] for o in self.box.opened()], ["mailto:prevented-last@example.com"])

    def test_the_pages_own_link_that_the_server_redirects_is_handed_over(self):
        routes = {
            "/to-mail": (302, {"Location": "mailto:redirected@example.com"}, ""),
            "/to-http": (302, {"Location": "http://localhost/redirected"}, ""),
        }
        self.start_part("redirect", routes)
        r = self.next_result()
        # The frame's own redirect reached nothing.
        self.assertEqual(r["done"]["before"], 0, self.box.opened())
        self.assertTrue(r["done"]["mail"] and r["done"]["http"], self.box.opened())
        self.assertEqual(r["done"]["href"], "https://localhost/apps/model")
        self.assertEqual([o["target"] for o in self.box.opened()],
                         ["mailto:redirected@example.com", "http://localhost/redirected"])

    def test_a_frame_cannot_borrow_the_users_click_in_the_page(self):
        program = self.start_part("borrow")
        self.click(program, self.next_result()["click"])  # into the frame
        self.click(program, self.next_result()["click"])  # then the page: the frame loses the focus
        self.assertEqual(self.next_result(), {"blurred": True})
        r = self.next_result()
        self.assertEqual(r["done"]["before"], 0, self.box.opened())
        self.assertTrue(r["done"]["last"])

    def test_the_pages_click_handler_beside_a_frame_is_handed_over(self):
        program = self.start_part("handler")
        r = self.next_result()
        self.click(program, r["click"])
        self.assertEqual(self.opened_soon(1), ["mailto:write-to-us@example.com"])


if __name__ == "__main__":
    unittest.main()
