"""Runs the real program against the test site in a sandboxed home."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from dorv_site import Site

EXE = os.environ.get("DORV_EXE", "")
CERT = os.environ.get("DORV_CERT", "")
KEY = os.environ.get("DORV_KEY", "")


class Sandbox:
    """A home folder of its own, with the XDG folders inside it."""

    def __init__(self, parent=None):
        # parent: the folder to make it in (the system's temporary folder).
        self.root = tempfile.mkdtemp(prefix="dorv-e2e-", dir=parent)
        self.home = os.path.join(self.root, "home")
        self.docs = os.path.join(self.home, "Documents")
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.home, ".local", "share")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.docs, self.downloads, self.data, os.path.join(self.home, ".config"), self.runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.work = os.path.join(self.docs, "DORV")
        self.opener_log = os.path.join(self.root, "opener.log")
        self.dialogs = os.path.join(self.root, "dialogs.txt")
        # False: the program shows the system's real dialogs, not the script's.
        self.scripted_dialogs = True
        self.extra_env = {}  # a test's own variables for the program

    def env(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "DORV_TEST_OPENER_LOG": self.opener_log,
            "DORV_TEST_CONSOLE": "1",
            "NO_AT_BRIDGE": "1",
        })
        env.update(self.extra_env)
        if self.scripted_dialogs:
            env["DORV_TEST_DIALOGS"] = self.dialogs
        else:
            env.pop("DORV_TEST_DIALOGS", None)
        return env

    def opened(self):
        if not os.path.exists(self.opener_log):
            return []
        with open(self.opener_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def dialogs_shown(self):
        # The scripted dialogs' log: one line for each dialog the program asked for.
        path = self.dialogs + ".log"
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def visible_windows(pid, timeout=10):
    """The program's windows on screen, waiting up to the time-out for one."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        # --all: both conditions (xdotool's default is either, which
        # would take other programs' windows too).
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True, timeout=10).stdout.split()
        if found:
            return found
        time.sleep(0.1)
    return []


def alone_in_a_folder(sandbox, exe):
    """A copy of the executable alone in a new empty folder, as users get
    the program: nothing of the build folder is beside it."""
    folder = tempfile.mkdtemp(prefix="app-", dir=sandbox.root)
    copy = os.path.join(folder, os.path.basename(exe))
    shutil.copy2(exe, copy)
    return copy


class Program:
    def __init__(self, sandbox, args=(), cwd=None, exe=None, in_place=False, wrap=()):
        """Starts a copy of exe (the built program by default) alone in a
        fresh folder, or with in_place exe itself where it lies; wrap: a
        command that runs the program (its words before the program's)."""
        exe = exe or EXE
        self.exe = exe if in_place else alone_in_a_folder(sandbox, exe)
        self.log = open(os.path.join(sandbox.root, "program.log"), "ab")
        self.proc = subprocess.Popen([*wrap, self.exe, *args], env=sandbox.env(), cwd=cwd or sandbox.root,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def descendants(pid):
    """The processes below pid, at any depth (the web view's helpers)."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                # The name in parentheses may hold spaces; the parent follows it.
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parents.items() if pp == p]
        found += kids
        todo += kids
    return found


def extension_processes(pid, library="libdorv_webext.so"):
    """The processes below pid that have the web process extension loaded."""
    out = []
    for p in descendants(pid):
        try:
            with open("/proc/%d/maps" % p) as f:
                if any(line.rstrip().endswith("/" + library) for line in f):
                    out.append(p)
        except OSError:
            pass
    return out


class E2ETest(unittest.TestCase):
    """One site for the whole test class; one sandbox and program per test."""

    site = None

    @classmethod
    def setUpClass(cls):
        if not (EXE and CERT and KEY):
            raise unittest.SkipTest("needs a test build (DORV_EXE, DORV_CERT, DORV_KEY)")
        cls.site = Site(CERT, KEY)

    @classmethod
    def tearDownClass(cls):
        if cls.site:
            cls.site.close()

    def setUp(self):
        self.box = Sandbox()
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        failed = any(err for _, err in getattr(self._outcome, "errors", []) if err) or \
            not getattr(self._outcome, "success", True)
        if failed:
            print("\n--- program output ---\n" + self.program_log()[-4000:])
        self.box.cleanup()

    def start(self, scenario, args=(), cwd=None, exe=None, in_place=False, wrap=(), **params):
        self.site.set(scenario, **params)
        p = Program(self.box, args, cwd, exe, in_place, wrap)
        self.programs.append(p)
        return p

    def run_scenario(self, scenario, args=(), timeout=40, **params):
        self.start(scenario, args, **params)
        return self.site.result(timeout)

    def program_log(self):
        with open(os.path.join(self.box.root, "program.log"), "rb") as f:
            return f.read().decode(errors="replace")
