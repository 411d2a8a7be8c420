"""The page channel runs on the web process extension alone, which the
program carries in its one file: each start writes it into a new folder of
its own (the runtime folder, else the temporary folder; the cache folder
where those cannot hold code that is loaded), names it on its error
output, and removes it at its end. A start clears the folders of ended runs
and nothing else. Where the extension cannot be written, does not announce
itself, or is not the program's own, the user is told and every page call
is refused: there is no other way in."""
import fcntl
import json
import os
import stat
import subprocess
import unittest

from harness import E2ETest, extension_processes

PREFIX = "dorv-webext-"
REFUSED = "the page channel is unavailable: "
NOT_RUNNING = REFUSED + "the program's web process extension is not running"


def noexec_mount(folder):
    """A wrap that runs the program in a mount namespace of its own with a
    noexec tmpfs on folder; None where the system does not allow it."""
    os.makedirs(folder, exist_ok=True)
    wrap = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o noexec,mode=0700 dorv-noexec "$0" && exec "$@"', folder]
    probe = subprocess.run([*wrap, "true"], capture_output=True)
    return wrap if probe.returncode == 0 else None


class PageTransport(E2ETest):
    def said(self):
        return [x for x in self.program_log().splitlines() if x.startswith("page transport:")]

    def folders(self, place):
        return sorted(n for n in os.listdir(place) if n.startswith(PREFIX))

    def test_a_copy_alone_writes_its_extension_into_a_folder_of_its_own_and_removes_it_at_its_end(self):
        p = self.start("reload_count")
        self.assertEqual(self.site.result(40), {"loaded": True, "folder": {"ok": self.box.work}})
        self.assertEqual(os.listdir(os.path.dirname(p.exe)), ["dorv-model"])
        [folder] = self.folders(self.box.runtime)
        path = os.path.join(self.box.runtime, folder)
        self.assertEqual(self.said(), ["page transport: web process extension (%s)" % os.path.join(path, "libdorv_webext.so")])
        st = os.lstat(path)
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
        self.assertEqual(st.st_uid, os.geteuid())
        self.assertEqual(os.listdir(path), ["libdorv_webext.so"])
        self.assertTrue(extension_processes(p.proc.pid))
        p.stop()
        self.assertEqual(p.proc.returncode, 0)
        self.assertEqual(self.folders(self.box.runtime), [])

    def test_a_start_removes_what_ended_runs_left_and_nothing_else(self):
        run = self.box.runtime

        def folder(name, files=("libdorv_webext.so",)):
            path = os.path.join(run, PREFIX + name)
            os.mkdir(path, 0o700)
            for f in files:
                with open(os.path.join(path, f), "w") as out:
                    out.write("x")
            return path

        folder("ended")
        folder("ended-empty", files=())
        held = folder("held")
        lock = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)  # as a running copy holds its own
        nested = folder("nested")
        os.mkdir(os.path.join(nested, "sub"))
        outside = os.path.join(self.box.root, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "keep"), "w") as f:
            f.write("keep")
        os.symlink(outside, os.path.join(run, PREFIX + "link"))
        others = os.geteuid() == 0
        if others:
            os.chown(folder("other-user"), 65534, 65534)

        self.start("reload_count")
        self.assertEqual(self.site.result(40)["folder"], {"ok": self.box.work})
        left = self.folders(run)
        self.assertNotIn(PREFIX + "ended", left)
        self.assertNotIn(PREFIX + "ended-empty", left)
        self.assertEqual(os.listdir(held), ["libdorv_webext.so"])
        self.assertEqual(os.listdir(nested), ["sub"])  # a folder inside is not ours to empty
        self.assertTrue(os.path.islink(os.path.join(run, PREFIX + "link")))
        self.assertEqual(os.listdir(outside), ["keep"])
        if others:
            self.assertEqual(os.listdir(os.path.join(run, PREFIX + "other-user")), ["libdorv_webext.so"])
        self.assertEqual(len([n for n in left if n not in (PREFIX + "held", PREFIX + "nested", PREFIX + "link",
                                                           PREFIX + "other-user")]), 1)  # this run's own

    def test_places_that_cannot_load_code_pass_it_on_to_the_cache_folder(self):
        noexec = os.path.join(self.box.root, "noexec")
        wrap = noexec_mount(noexec)
        if not wrap:
            self.skipTest("needs a mount namespace of its own (root)")
        self.box.extra_env = {"XDG_RUNTIME_DIR": noexec, "TMPDIR": noexec}
        self.start("reload_count", wrap=wrap)
        self.assertEqual(self.site.result(40), {"loaded": True, "folder": {"ok": self.box.work}})
        cache = os.path.join(self.box.home, ".cache")
        [folder] = self.folders(cache)
        self.assertEqual(self.said(), ["page transport: web process extension (%s)"
                                       % os.path.join(cache, folder, "libdorv_webext.so")])

    def assert_told(self, why, call):
        """The page's call was refused with call, the error output and a
        dialog said why."""
        self.assertEqual(self.site.result(60), {"loaded": True, "folder": {"err": call}})
        self.assertIn("page transport: unavailable: " + why, self.said())
        [told] = self.box.dialogs_shown()
        self.assertEqual(told["title"], "DORV Model")
        self.assertEqual(told["kind"], "error")
        self.assertTrue(told["text"].startswith("DORV Model cannot serve its pages in this run: " + why + ".\n\n"),
                        told["text"])

    def test_no_place_for_the_extension_tells_the_user_and_refuses_every_call(self):
        noexec = os.path.join(self.box.root, "noexec")
        wrap = noexec_mount(noexec)
        if not wrap:
            self.skipTest("needs a mount namespace of its own (root)")
        blocker = os.path.join(self.box.root, "a-file")
        open(blocker, "w").close()
        cache = os.path.join(blocker, "cache")
        self.box.extra_env = {"XDG_RUNTIME_DIR": noexec, "TMPDIR": noexec, "XDG_CACHE_HOME": cache}
        self.start("reload_count", wrap=wrap)
        why = ("the web process extension could not be written: %s: mounted noexec, so no code loads from it; "
               "%s: mounted noexec, so no code loads from it; %s: Not a directory (os error 20)" % (noexec, noexec, cache))
        self.assert_told(why, NOT_RUNNING)
        self.assertEqual(extension_processes(self.programs[0].proc.pid), [])

    def test_an_extension_that_does_not_announce_itself_is_refused(self):
        self.box.extra_env = {"DORV_TEST_EXTENSION_SILENT": "1"}
        self.start("reload_count")
        why = "the web process extension did not announce itself within 10 seconds of the first page load"
        self.assert_told(why, REFUSED + why)

    def test_an_extension_that_is_not_the_programs_own_is_refused(self):
        self.box.extra_env = {"DORV_TEST_EXTENSION_DIGEST": "0" * 64}
        self.start("reload_count")
        self.assertEqual(self.site.result(60), {"loaded": True, "folder": {"err": NOT_RUNNING}})
        [line] = [x for x in self.said() if "unavailable" in x]
        self.assertIn("the web process extension does not match the program", line)
        [told] = self.box.dialogs_shown()
        self.assertIn("does not match the program", told["text"])


if __name__ == "__main__":
    unittest.main()
