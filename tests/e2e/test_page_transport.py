"""Which transport the page channel runs on: the program says it once at
start, on its error output, and the web process extension is loaded exactly
when it says so."""
import os
import shutil
import unittest

from harness import E2ETest, EXE, extension_processes


class PageTransport(E2ETest):
    def said(self):
        return [x for x in self.program_log().splitlines() if x.startswith("page transport:")]

    def test_the_extension_beside_the_executable_carries_the_calls(self):
        p = self.start("globals")
        self.site.result(40)
        lib = os.path.join(os.path.dirname(os.path.realpath(EXE)), "webext", "libdorv_webext.so")
        self.assertEqual(self.said(), ["page transport: web process extension (%s)" % lib])
        self.assertTrue(extension_processes(p.proc.pid))

    def test_without_the_extension_the_custom_scheme_does(self):
        app = os.path.join(self.box.root, "app")
        os.makedirs(app)
        exe = os.path.join(app, "dorv-model")
        shutil.copy2(EXE, exe)
        p = self.start("globals", exe=exe)
        self.site.result(40)
        lib = os.path.join(os.path.realpath(app), "webext", "libdorv_webext.so")
        self.assertEqual(self.said(), ["page transport: custom scheme (extension missing at %s)" % lib])
        self.assertEqual(extension_processes(p.proc.pid), [])


if __name__ == "__main__":
    unittest.main()
