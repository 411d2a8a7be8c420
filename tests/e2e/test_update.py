"""Self-update against the test site: the endpoint, a package signed with
the real minisign, the start-up flow's dialogs, and a real install and
restart of a copy of the program."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import E2ETest, extension_processes

NEXT_EXE = os.environ.get("DORV_NEXT_EXE", "")
SECKEY = os.environ.get("DORV_UPDATE_SECKEY", "")
ENDPOINT = "/api/desktop/update/linux-model/x86_64/1.0.0"
NOT_FOUND = "`Download request failed with status: 404 Not Found`"
NO_ACTION = "invalid args `action` for command `dorv_update`: command dorv_update missing required key action"


class UpdateTest(E2ETest):
    """On a display of its own, so its windows and keys meet no other test's."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = cls.xvfb.stdout.readline().decode().strip()
        if not display:
            cls.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        cls.display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + display

    @classmethod
    def tearDownClass(cls):
        if cls.display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.display
        cls.xvfb.terminate()
        cls.xvfb.wait()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if not (NEXT_EXE and SECKEY and os.path.exists(SECKEY)):
            self.skipTest("needs the test build's update key and dorv-model-next (scripts/test.sh)")

    def signed(self, path):
        sig = path + ".minisig"
        subprocess.run(["minisign", "-S", "-s", SECKEY, "-m", path, "-x", sig, "-t", "dorv test"],
                       check=True, capture_output=True)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer(self, version, package_path, package_route):
        description = {"version": version, "notes": "Faster splits.", "pub_date": "2026-05-01T12:00:00Z",
                       "platforms": {"linux-x86_64": {"url": "https://localhost/pkg/dorv-model",
                                                      "signature": self.signed(package_path)}}}
        self.site.routes[ENDPOINT] = (200, {"Content-Type": "application/json"}, json.dumps(description))
        self.site.routes["/pkg/dorv-model"] = package_route

    def window_title(self, pid):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "DORV"],
                           capture_output=True, text=True, timeout=10)
        for w in r.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True, timeout=10)
            if "update" not in name.stdout:
                return name.stdout.strip()
        return None



class Update(UpdateTest):
    def test_polls_follow_a_failed_download_and_the_start_up_flow_tells_why(self):
        with open(self.box.dialogs, "w") as f:
            f.write("yes\n")  # "Update now" in the start-up flow's dialog
        package = os.path.join(self.box.root, "package")
        with open(package, "wb") as f:
            f.write(b"not there")
        p = self.start("update_failed")
        self.offer("1.1.0", package, (404, {}, "gone"))
        r = self.site.result(90)
        offered = {"current": "1.0.0", "version": "1.1.0", "notes": "Faster splits.", "done": 0, "total": 0}
        failed = {"state": "error", **offered, "error": NOT_FOUND}
        self.assertEqual(r["flowFailed"], failed)
        self.assertEqual(list(r["flowFailed"]), ["state", "current", "version", "notes", "done", "total", "error"])
        self.assertEqual(r["capital"], failed)  # only reports
        self.assertEqual(r["checking"]["state"], "checking")
        self.assertEqual(r["ready"], {"state": "ready", **offered, "error": ""})
        self.assertEqual(r["install"]["state"], "ready")
        self.assertEqual(r["failed"], failed)
        self.assertIn("getting", r["seen"])
        self.assertEqual(r["noAction"], {"err": NO_ACTION})

        # The flow asked first, then told why it failed, last line the status.
        asked = self.box.dialogs_shown()
        self.assertEqual(len(asked), 2, asked)
        self.assertEqual(asked[0]["title"], "DORV Model update")
        self.assertEqual(asked[0]["buttons"], ["Update now", "Later"])
        self.assertEqual(asked[0]["text"], "DORV Model 1.1.0 is ready. You have 1.0.0.\n\nThe update downloads now and "
                                           "its progress shows in the window title and the bottom bar. Then DORV Model "
                                           "closes, updates and opens again by itself.\n\nSave your work before you "
                                           "start.")
        self.assertEqual(asked[1]["title"], "DORV Model update")
        self.assertEqual(asked[1]["kind"], "warning")
        self.assertEqual(asked[1]["text"], "The update did not finish. DORV Model keeps working as it is. Try again "
                                           "from the update icon in the bottom bar.\n\n" + NOT_FOUND)
        self.assertEqual(self.window_title(p.proc.pid), "DORV Model")
        self.assertEqual(self.site.hits.count("/pkg/dorv-model"), 2)

    def test_later_then_install_from_the_page_restarts_into_the_new_version(self):
        app = os.path.join(self.box.root, "app")
        os.makedirs(app)
        exe = os.path.join(app, "dorv-model")
        shutil.copy2(os.environ["DORV_EXE"], exe)
        with open(NEXT_EXE, "rb") as f:
            new = f.read()
        pdf = os.path.join(self.box.root, "plan.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4\n%%EOF\n")
        with open(self.box.dialogs, "w") as f:
            f.write("no\n")  # "Later"
        p = self.start("update_install", args=[pdf], exe=exe, in_place=True)
        self.offer("1.1.0", NEXT_EXE, (200, {}, new))

        offered = self.site.result(90)["offered"]
        self.assertEqual((offered["state"], offered["version"]), ("ready", "1.1.0"))
        after = self.site.result(90)
        self.assertEqual(after.get("restarted"), "1.1.0", after)
        # Its own start-up check may have asked for 1.1.0's successor already.
        self.assertIn(after["status"]["state"], ("idle", "checking", "offline"))
        self.assertEqual(after["status"]["current"], "1.1.0")
        self.assertEqual(after["count"], 1)  # started again with the same arguments
        self.assertIsNone(p.proc.poll())
        # The updated program serves the page as the built one does: through
        # its own extension, written anew (the one before it is gone), with
        # the work folder, the documents and the main document's hand-over.
        transports = [x for x in self.program_log().splitlines() if x.startswith("page transport:")]
        self.assertEqual(len(transports), 2, transports)
        self.assertTrue(all(x.startswith("page transport: web process extension (" + self.box.runtime) for x in transports))
        self.assertNotEqual(transports[0], transports[1])
        self.assertEqual([n for n in os.listdir(self.box.runtime) if n.startswith("dorv-webext-")],
                         [os.path.basename(os.path.dirname(transports[1].split("(", 1)[1].rstrip(")")))])
        self.assertTrue(extension_processes(p.proc.pid))
        self.assertEqual(after["written"], {"ok": 16})
        self.assertEqual(after["read"], "after the update")
        self.assertEqual(after["opened"], {"ok": {"name": "plan.pdf", "size": 15}})
        self.assertEqual(after["head"], "%PDF-1.4")
        self.assertEqual(after["copy"], {"ok": {"n": 1, "name": "plan - DORV.pdf"}})
        until = time.monotonic() + 10
        while not self.box.opened() and time.monotonic() < until:
            time.sleep(0.1)
        self.assertEqual(self.box.opened(), [{"what": "url", "target": "mailto:after-update@example.com"}])
        # One dialog only: the start-up flow's, put off.
        asked = self.box.dialogs_shown()
        self.assertEqual(len(asked), 1, asked)
        self.assertEqual(asked[0]["buttons"], ["Update now", "Later"])
        with open(exe, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(new).digest())
        self.assertTrue(os.access(exe, os.X_OK))
        self.assertEqual(os.listdir(app), ["dorv-model"])


class CannotStart(UpdateTest):
    """A signed update that cannot start on this machine installs nothing:
    the program file stays as it was, the program goes on serving its page,
    and the status says why."""

    def needs_a_missing_library(self):
        """An executable of this machine linked against a library that is
        then deleted."""
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc:
            self.skipTest("needs a C compiler")
        d = os.path.join(self.box.root, "cc")
        os.makedirs(d)
        with open(os.path.join(d, "gone.c"), "w") as f:
            f.write("int gone(void) { return 0; }\n")
        with open(os.path.join(d, "main.c"), "w") as f:
            f.write("int gone(void);\nint main(void) { return gone(); }\n")
        lib = os.path.join(d, "libdorvgone.so")
        subprocess.run([cc, "-shared", "-fPIC", "-o", lib, os.path.join(d, "gone.c")], check=True)
        exe = os.path.join(d, "next")
        subprocess.run([cc, "-o", exe, os.path.join(d, "main.c"), "-L" + d, "-Wl,-rpath," + d, "-ldorvgone"],
                       check=True)
        os.unlink(lib)
        return exe

    def test_nothing_is_installed_and_the_program_goes_on(self):
        head = "the new version %s cannot start on this machine: "
        cases = [
            ("needs a library that is not there", self.needs_a_missing_library(), "1.1.0",
             head % "1.1.0" + "it ended with exit status 127 ("),
            ("ends at once", shutil.which("true"), "1.1.0", head % "1.1.0" + "it did not say its version"),
            ("says another version", NEXT_EXE, "1.2.0", head % "1.2.0" + "it says it is version 1.1.0"),
        ]
        with open(self.box.dialogs, "w") as f:
            f.write("no\nno\nno\n")  # "Later" in each start-up flow
        app = os.path.join(self.box.root, "app")
        os.makedirs(app)
        exe = os.path.join(app, "dorv-model")
        shutil.copy2(os.environ["DORV_EXE"], exe)
        with open(exe, "rb") as f:
            before = hashlib.sha256(f.read()).digest()
        for what, package, version, error in cases:
            p = self.start("update_install", exe=exe, in_place=True)
            with open(package, "rb") as f:
                self.offer(version, package, (200, {}, f.read()))
            self.assertEqual(self.site.result(90)["offered"]["version"], version, what)
            failed = self.site.result(90).get("failed", {})
            self.assertEqual(failed.get("state"), "error", what)
            self.assertTrue(failed["error"].startswith(error), (what, failed["error"]))
            if "library" in what:
                self.assertIn("libdorvgone.so", failed["error"])
            self.assertEqual(failed["current"], "1.0.0", what)
            self.assertIsNone(p.proc.poll(), what)  # still running, still the old version
            with open(exe, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).digest(), before, what)
            self.assertEqual(os.listdir(app), ["dorv-model"], what)
            p.stop()


class RealDialogs(UpdateTest):
    """The start-up flow's dialogs as GTK really shows them, answered with the
    keyboard."""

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
