"""Documents opened with the program, its copies and chunked writes, save-as
and export, end to end in the real web view."""
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import E2ETest, EXE

APP_ID = "com.quorvelbuild.dorvmodel"


def file_id(path):
    """The key of a recent entry: FNV-1a (64 bits) over the path's UTF-8 bytes."""
    h = 0xcbf29ce484222325
    for b in path.encode():
        h = ((h ^ b) * 0x100000001b3) % 2 ** 64
    return "%016x" % h


class DocumentsTest(E2ETest):
    def folder(self, name, files=None):
        path = os.path.realpath(os.path.join(self.box.root, name))
        os.makedirs(path, exist_ok=True)
        for file_name, data in (files or {}).items():
            with open(os.path.join(path, file_name), "wb") as f:
                f.write(data)
        return path

    def app_list(self, name):
        """A list file in the application data folder, or None when absent."""
        path = os.path.join(self.box.data, APP_ID, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            raw = f.read()
        paths = json.loads(raw)
        # One array written without spaces or line breaks, as sibling products read it.
        self.assertEqual(raw, json.dumps(paths, separators=(",", ":"), ensure_ascii=False).encode())
        return paths

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()


class LaunchFiles(DocumentsTest):
    def test_first_launch_slots_then_a_second_launch_from_its_own_folder(self):
        plan, photo = b"%PDF-1.7 plan", b"\xff\xd8\xff\xe0 photo"
        first = self.folder("first", {"plan.pdf": plan, "Photo.JPG": photo, "notes.txt": b"x",
                                      "Bericht ä.pdf": b"%PDF-1.4 first b"})
        second = self.folder("second", {"Bericht ä.pdf": b"%PDF-1.4 second b"})
        self.start("doc_launch", args=["plan.pdf", "notes.txt", "missing.pdf", "Photo.JPG"], cwd=first)
        r = self.site.result()
        self.assertEqual(r["count"], {"ok": 2})
        self.assertEqual(r["opened"], [{"ok": {"name": "plan.pdf", "size": len(plan)}},
                                       {"ok": {"name": "Photo.JPG", "size": len(photo)}}])
        self.assertEqual(r["pastEnd"], {"ok": None})
        self.assertEqual(r["head"], "%PDF-")
        self.assertEqual(bytes(r["tail"]["ok"]), photo[4:])
        self.assertEqual(r["beyond"], {"ok": []})
        self.assertEqual(r["noFile"], {"err": "no file"})
        # A launch of the model product does not record its files as recent.
        self.assertEqual(r["recent"], {"ok": []})
        self.assertIsNone(self.app_list("recent-pdf.json"))

        # The second launch's relative paths are joined on its own folder: its
        # "Bericht ä.pdf" is new, ../first/plan.pdf keeps slot 0.
        handed = subprocess.run([EXE, "Bericht ä.pdf", "../first/plan.pdf", "notes.txt"], env=self.box.env(),
                                cwd=second, capture_output=True, timeout=20)
        self.assertEqual(handed.returncode, 0, handed.stderr)
        m = self.site.result()
        self.assertEqual(m["more"], [2, 0])
        self.assertEqual(m["count"], {"ok": 3})
        self.assertEqual(m["heads"], ["%PDF-1.4 second b", "%PDF-1.7 plan"])
        b_path, plan_path = os.path.join(second, "Bericht ä.pdf"), os.path.join(first, "plan.pdf")
        self.assertEqual(m["opened"], [{"ok": {"name": "Bericht ä.pdf", "size": 17}},
                                       {"ok": {"name": "plan.pdf", "size": len(plan)}}])
        self.assertEqual([(e["key"], e["name"], e["size"]) for e in m["recent"]["ok"]],
                         [(file_id(b_path), "Bericht ä.pdf", 17), (file_id(plan_path), "plan.pdf", len(plan))])
        at = m["recent"]["ok"][0]["at"]
        self.assertEqual(at, int(os.stat(b_path).st_mtime_ns // 1_000_000))
        self.assertEqual([m["reopen"], m["reopenUnknown"]], [{"ok": 0}, {"ok": None}])
        self.assertEqual([e["name"] for e in m["recentAfter"]["ok"]], ["plan.pdf", "Bericht ä.pdf"])
        self.assertEqual(self.app_list("recent-pdf.json"), [plan_path, b_path])
        self.assertIsNone(self.app_list("made-pdf.json"))
        self.assertEqual(m["reveal"], {"ok": None})
        self.assertEqual(self.box.opened(), [{"what": "reveal", "target": b_path}])


    def test_every_argument_is_a_file_even_when_it_looks_like_an_option(self):
        here = self.folder("opts", {"-x.pdf": b"%PDF-1.7 dash", "a.pdf": b"%PDF-1.7 a"})
        # GTK would take these as its own options (print its usage and end,
        # open another display, load a module); the program takes none.
        self.start("doc_launch", args=["--help", "--display=:4242", "--gtk-module=dorv-none", "-x.pdf", "a.pdf"],
                   cwd=here)
        r = self.site.result()
        self.assertEqual(r["count"], {"ok": 2})
        self.assertEqual(r["opened"], [{"ok": {"name": "-x.pdf", "size": 13}}, {"ok": {"name": "a.pdf", "size": 10}}])
        self.assertEqual(r["head"], "%PDF-")
        self.assertNotIn("dorv-none", self.program_log())


class WritesAndDialogs(DocumentsTest):
    def test_copy_in_pieces_save_as_and_export(self):
        plan = b"%PDF-1.7 the user's own plan"
        first = self.folder("first", {"plan.pdf": plan})
        out = self.folder("out")
        pieces = ["%PDF-1.4 one ", "two ", "three"]
        with open(self.box.dialogs, "w") as f:
            f.write("path %s\npath %s\npath %s\ncancel\n" % (
                os.path.join(first, "plan.pdf"), os.path.join(first, "Final.txt"),
                os.path.join(out, "Bericht Ä.txt")))
        self.start("doc_write", args=["plan.pdf"], cwd=first, pieces=pieces, again="%PDF-2.0 again",
                   final="%PDF-1.5 final", exportBody="exported words", exportName="Bericht Ä.docx")
        r = self.site.result()
        copy = os.path.join(first, "plan - DORV.pdf")
        final = os.path.join(first, "Final.pdf")

        self.assertEqual(r["ownFile"], {"err": "not a copy"})
        self.assertEqual(r["copy"], {"ok": {"n": 1, "name": "plan - DORV.pdf"}})
        self.assertEqual(r["notPdf"], {"err": "not a PDF"})
        # The target appears only with the last piece; a piece at a wrong
        # offset fails and changes nothing.
        self.assertEqual([r["p1"], r["afterP1"]], [{"ok": 13}, {"ok": None}])
        self.assertEqual(r["wrongOffset"], {"err": "offset does not match"})
        self.assertEqual([r["p2"], r["afterP2"]], [{"ok": 17}, {"ok": None}])
        self.assertEqual([r["p3"], r["afterP3"]], [{"ok": 22}, {"ok": {"name": "plan - DORV.pdf", "size": 22}}])
        self.assertEqual(r["written"], "".join(pieces))
        self.assertEqual(r["recent"]["ok"][0]["key"], file_id(copy))
        self.assertEqual([e["name"] for e in r["recent"]["ok"]], ["plan - DORV.pdf"])
        self.assertEqual([r["again"], r["againWrong"]], [{"ok": 14}, {"err": "offset does not match"}])
        self.assertEqual(r["stillWritten"], "".join(pieces))
        self.assertEqual(self.read(copy), "".join(pieces).encode())
        self.assertEqual(self.read(copy + ".part"), b"%PDF-2.0 again")
        self.assertEqual(self.read(first, "plan.pdf"), plan)

        self.assertEqual(r["saveOwn"], {"ok": {"n": 2, "name": "plan - DORV 2.pdf"}})
        self.assertEqual(r["saveNew"], {"ok": {"n": 3, "name": "Final.pdf"}})
        self.assertEqual(r["saveNewWrite"], {"ok": 14})
        self.assertEqual(r["count"], {"ok": 4})
        self.assertEqual([e["name"] for e in r["recentAfter"]["ok"]], ["Final.pdf", "plan - DORV.pdf"])
        self.assertEqual(self.read(final), b"%PDF-1.5 final")
        self.assertFalse(os.path.exists(os.path.join(first, "plan - DORV 2.pdf")))
        self.assertFalse(os.path.exists(os.path.join(first, "Final.txt")))
        self.assertEqual(self.app_list("made-pdf.json"), [final, copy])
        self.assertEqual(self.app_list("recent-pdf.json"), [final, copy])

        exported = "Bericht Ä.txt.docx"
        self.assertEqual(r["exported"], {"ok": exported})
        self.assertEqual(r["exportCancelled"], {"ok": None})  # from Documents: no slot 9
        self.assertEqual(sorted(os.listdir(out)), [exported])
        self.assertEqual(self.read(out, exported), b"exported words")

        save = {"dialog": "save", "title": "", "folder": first}
        self.assertEqual(self.box.dialogs_shown(), [
            dict(save, name="plan - DORV 2.pdf", filter=["pdf"]),
            dict(save, name="Final.pdf", filter=["pdf"]),
            dict(save, name="Bericht Ä.docx", filter=["docx"]),
            dict(save, name="Bericht Ä.docx", filter=["docx"], folder=self.box.docs),
        ])


class RealSaveDialog(DocumentsTest):
    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def dialog_window(self, pid, timeout=60):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True, timeout=10)
            for w in r.stdout.split():
                # The save dialog has no title of its own; the main window has.
                name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True, timeout=10)
                if name.returncode == 0 and not name.stdout.strip():
                    return w
            time.sleep(0.1)
        self.fail("no save dialog appeared")

    def test_export_through_the_gtk_file_chooser(self):
        self.assertTrue(shutil.which("xdotool"), "xdotool is missing: run scripts/setup-debian.sh")
        self.box.scripted_dialogs = False
        chosen = self.folder("chosen")
        program = self.start("doc_dialog", body="words through the real dialog", name="Report.docx")
        dialog = self.dialog_window(program.proc.pid)
        # The page's calls made while the dialog waits for the user are answered.
        self.site.routes["/doc/dialog-seen"] = (200, {}, "yes")
        self.assertEqual(self.site.result(), {"during": [{"ok": 0}, {"ok": []}] * 3, "settled": False})

        self.xdotool("windowfocus", "--sync", dialog)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        # The name field takes a whole path; the extension rule adds ".docx".
        self.xdotool("type", "--delay", "10", os.path.join(chosen, "Real Name"))
        self.xdotool("key", "Return")
        self.assertEqual(self.site.result(), {"exported": {"ok": "Real Name.docx"}})
        self.assertEqual(os.listdir(chosen), ["Real Name.docx"])
        self.assertEqual(self.read(chosen, "Real Name.docx"), b"words through the real dialog")
        self.assertFalse(os.path.exists(self.box.dialogs + ".log"))


if __name__ == "__main__":
    unittest.main()
