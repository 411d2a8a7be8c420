"""The main window's web process ends (killed, as when the system runs out
of memory): the start page loads again and can call, a few times a minute;
then the window shows a short page with a reload link instead."""
import os
import signal
import time
import unittest

from harness import E2ETest


def web_processes(pid):
    """The program's WebKit web processes."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class WebProcess(E2ETest):
    def kill_web_processes(self, program):
        pids = web_processes(program.proc.pid)
        self.assertTrue(pids)
        for p in pids:
            os.kill(p, signal.SIGKILL)

    def test_the_start_page_comes_back_a_few_times_then_a_reload_page(self):
        program = self.start("reload_count")
        first = self.site.result(40)
        self.assertEqual(first, {"loaded": True, "folder": {"ok": self.box.work}})
        for _ in range(3):
            self.kill_web_processes(program)
            self.assertEqual(self.site.result(60), first)
        loads = self.site.hits.count("/apps/model")
        self.kill_web_processes(program)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not web_processes(program.proc.pid):
            time.sleep(0.2)
        time.sleep(3)
        self.assertEqual(self.site.hits.count("/apps/model"), loads)
        self.assertTrue(self.site.results.empty())
        self.assertIsNone(program.proc.poll())
        self.assertTrue(web_processes(program.proc.pid))  # the stopped page shows in a new one


if __name__ == "__main__":
    unittest.main()
