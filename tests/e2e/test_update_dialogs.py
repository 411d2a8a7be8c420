"""The start-up flow's update dialogs as GTK really shows them, answered with
the keyboard under Xvfb."""
import os
import subprocess
import time
import unittest

import test_update
from test_update import NOT_FOUND


class RealDialogs(test_update.UpdateTest):
    def dialog(self, pid, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^DORV Model update$"],
                               capture_output=True, text=True, timeout=10)
            if r.stdout.split():
                return r.stdout.split()[0]
            time.sleep(0.1)
        self.fail("no update dialog appeared")

    def press(self, window, key):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)

    def states(self, until_state):
        seen = []
        while not seen or seen[-1]["state"] != until_state:
            seen.append(self.site.result(90))
        return seen

    def start_offering(self, package_route):
        self.box.scripted_dialogs = False
        package = os.path.join(self.box.root, "package")
        with open(package, "wb") as f:
            f.write(b"package")
        p = self.start("update_watch")
        self.offer("1.1.0", package, package_route)
        return p

    def test_return_takes_the_default_update_now(self):
        p = self.start_offering((404, {}, "gone"))
        self.states("ready")
        self.press(self.dialog(p.proc.pid), "Return")
        self.assertEqual(self.states("error")[-1], {"state": "error", "error": NOT_FOUND})
        self.assertIn("/pkg/dorv-model", self.site.hits)
        # The warning follows over the restored title; its OK closes it.
        notice = self.dialog(p.proc.pid)
        main = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid), "--name", "^DORV Model$"],
                              capture_output=True, text=True, timeout=10)
        self.assertTrue(main.stdout.split(), "the main window's title was not restored")
        self.press(notice, "Return")

    def test_closing_the_dialog_counts_as_later(self):
        p = self.start_offering((404, {}, "gone"))
        self.states("ready")
        self.press(self.dialog(p.proc.pid), "Escape")
        time.sleep(1.5)
        self.assertNotIn("/pkg/dorv-model", self.site.hits)
        self.assertTrue(self.site.results.empty())  # still "ready"
        self.assertIsNone(p.proc.poll())


if __name__ == "__main__":
    unittest.main()
