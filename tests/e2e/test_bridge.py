"""The page protocol and the permission authority, end to end in the real
web view."""
import os
import subprocess
import time
import unittest

from harness import E2ETest, EXE


class PageGlobals(E2ETest):
    def test_entry_point_and_product_global_exist_before_the_first_script(self):
        r = self.run_scenario("globals")
        self.assertEqual(r["early"], {"ipc": "object", "model": "1.0.0", "state": "loading"})
        self.assertFalse(r["ipcWritable"])


class StartUp(E2ETest):
    def test_main_window_title_and_size(self):
        self.assertEqual(self.run_scenario("globals")["title"], "test")
        info = subprocess.run(["xwininfo", "-name", "DORV Model"], capture_output=True, text=True, timeout=10)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("Width: 1360", info.stdout)
        self.assertIn("Height: 860", info.stdout)

    def test_without_a_display_it_reports_and_ends(self):
        env = self.box.env()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        r = subprocess.run([EXE], env=env, capture_output=True, text=True, timeout=20)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("DORV could not start: ", r.stderr)


class WorkFolderCommands(E2ETest):
    def test_commands_with_keys_raw_bodies_and_headers(self):
        r = self.run_scenario("workfolder")
        self.assertEqual(r["folder"], {"ok": self.box.work})
        self.assertEqual(r["jsonToWrite"], {"err": "raw body expected"})
        self.assertEqual(r["p1"], {"ok": 6})
        self.assertEqual(r["wrongOffset"], {"err": "offset does not match"})
        self.assertEqual(r["p2"], {"ok": 9})
        self.assertEqual(r["p3"], {"ok": 11})
        self.assertEqual(bytes(r["read"]["ok"]), b"hello world")
        size = (64 << 20) + 5
        self.assertEqual(r["bigPieces"], [{"ok": 32 << 20}, {"ok": 64 << 20}, {"ok": size}])
        with open(os.path.join(self.box.work, "big.bin"), "rb") as f:
            self.assertTrue(f.read() == (bytes(range(251)) * (size // 251 + 1))[:size], "big.bin differs")
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "big.bin.part")))
        self.assertEqual(r["bigReads"], [{"size": 32 << 20, "wrong": 0}, {"size": (64 << 10) + 1, "wrong": 0},
                                         {"size": 64 << 10, "wrong": 0}, {"size": 12, "wrong": 0}])
        [entry] = r["list"]["ok"]
        self.assertEqual(list(entry), ["name", "dir", "size", "at"])
        self.assertEqual((entry["name"], entry["dir"], entry["size"]), ("a b.txt", False, 11))
        self.assertEqual(r["missingKey"], {"err": "invalid args `len` for command `dorv_read`: "
                                                  "command dorv_read missing required key len"})
        self.assertTrue(r["badAt"]["err"].startswith("invalid args `at` for command `dorv_read`: "))
        self.assertEqual(r["badPath"], {"err": "bad path"})
        self.assertEqual(r["show"], {"ok": None})
        self.assertIn("(os error 39)", r["deleteFull"]["err"])
        self.assertEqual(r["del"], {"ok": None})
        self.assertEqual(r["notGranted"], {"err": "Command dorv_readx not allowed by ACL"})
        self.assertEqual(r["noPermission"], {"err": "Command dorv_pdf_folder_pics not allowed by ACL"})
        self.assertEqual(r["framework"], {"err": "Command plugin:window|close not allowed by ACL"})
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "plans", "a b.txt")))
        self.assertEqual(self.box.opened(), [{"what": "reveal",
                                              "target": os.path.join(self.box.work, "plans", "a b.txt")}])


class ForeignOrigins(E2ETest):
    def test_iframe_of_another_origin_and_no_cors_change_nothing(self):
        r = self.run_scenario("foreign")
        refused = "Command dorv_write not allowed by ACL"
        self.assertEqual(r["frame"]["write"], {"err": refused})
        self.assertEqual(r["frame"]["folder"], {"err": "Command dorv_folder not allowed by ACL"})
        self.assertEqual(r["own"], {"ok": 4})
        self.assertEqual(sorted(os.listdir(self.box.work)), ["own.txt"])

    def test_page_of_another_origin_is_refused(self):
        r = self.run_scenario("foreign", mode="page")
        self.assertEqual(r["origin"], "https://localhost:8443")
        self.assertEqual(r["foreignPage"]["write"], {"err": "Command dorv_write not allowed by ACL"})
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "from-foreign.txt")))


class SecondLaunch(E2ETest):
    def test_second_copy_hands_its_files_to_the_first_and_exits_0(self):
        first_dir = os.path.join(self.box.root, "first")
        second_dir = os.path.join(self.box.root, "second")
        for d in (first_dir, second_dir):
            os.makedirs(d)
        for folder, name in ((first_dir, "a.pdf"), (second_dir, "b.pdf")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"%PDF-1.4 " + name.encode())
        self.start("second_launch", args=["a.pdf"], cwd=first_dir)
        self.assertEqual(self.site.result(), {"ready": True})
        t0 = time.monotonic()
        second = subprocess.run([EXE, "b.pdf", "notes.txt"], env=self.box.env(), cwd=second_dir,
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(time.monotonic() - t0, 10)
        self.assertEqual(self.site.result(), {"more": [1]})


if __name__ == "__main__":
    unittest.main()
