"""The page channel's custom-scheme transport, which carries the calls where
the web process extension is missing: every call is answered, admission
comes first, and what the scheme cannot parse is refused."""
import os
import shutil
import unittest

from harness import E2ETest, EXE


class SchemeChannel(E2ETest):
    def test_calls_refusals_and_malformed_bodies(self):
        # The program looks for the extension beside its executable: a copy
        # in a folder of its own has none.
        app = os.path.join(self.box.root, "app")
        os.makedirs(app)
        exe = os.path.join(app, "dorv-model")
        shutil.copy2(EXE, exe)
        self.start("scheme_channel", exe=exe)
        r = self.site.result(40)
        self.assertEqual(r["native"], "undefined")
        self.assertEqual(r["folder"], {"ok": self.box.work})
        self.assertEqual(r["write"], {"ok": 3})
        self.assertEqual(r["read"], {"ok": list(b"abc")})
        self.assertEqual(r["notGranted"], {"err": "Command dorv_readx not allowed by ACL"})
        self.assertEqual(r["badJson"], {"status": 400, "text": "invalid JSON payload"})
        self.assertEqual(r["get"], {"status": 400, "text": "IPC calls use POST"})
        self.assertEqual(r["after"], {"ok": self.box.work})
        with open(os.path.join(self.box.work, "scheme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abc")


if __name__ == "__main__":
    unittest.main()
