"""The local AI end to end: the page imports an AI folder through the picker
and chats with the engine (the stand-in for llama.cpp's server) through the
real web view; the engine ends with the program on every way out."""
import json
import os
import shutil
import signal
import time
import unittest

from harness import E2ETest, visible_windows
from x11_close import close_window

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "support", "engine_standin.py")
APP_ID = "com.quorvelbuild.dorvmodel"


def alive(pid):
    """Present and not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_gone(pid, timeout=10):
    until = time.monotonic() + timeout
    while alive(pid) and time.monotonic() < until:
        time.sleep(0.02)
    return not alive(pid)


class LocalAi(E2ETest):
    def setUp(self):
        super().setUp()
        self.engine_log = os.path.join(self.box.root, "engine.log")
        self.saved_env = dict(os.environ)
        os.environ["STANDIN_LOG"] = self.engine_log
        # The first engine, all layers on the GPU, ends: the second serves.
        os.environ["STANDIN_GPU"] = "exit"

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved_env)
        for pid in self.engine_pids():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        super().tearDown()

    def make_pack(self, folder):
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "llama-server")
        shutil.copy(STANDIN, exe)
        os.chmod(exe, 0o755)
        for name in ("model.gguf", "mmproj.gguf"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"GGUF " + name.encode())

    def engine_records(self):
        if not os.path.exists(self.engine_log):
            return []
        with open(self.engine_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def engine_pids(self):
        return [r["pid"] for r in self.engine_records() if r.get("event") == "start"]

    def chat_with_an_imported_pack(self):
        stick = os.path.join(self.box.root, "stick")
        self.make_pack(os.path.join(stick, "ai"))
        with open(self.box.dialogs, "w") as f:
            f.write("path %s\n" % stick)
        program = self.start("ai_chat")
        r = self.site.result(60)
        self.assertEqual(r["readyBefore"], {"ok": {"ready": False, "vision": False}})
        self.assertEqual(r["chatBefore"], {"err": "no local AI"})
        self.assertEqual(r["add"], {"ok": {"ready": True, "vision": True}})
        self.assertEqual(r["readyAfter"], {"ok": {"ready": True, "vision": True}})
        self.assertEqual(self.box.dialogs_shown(), [{"dialog": "folder", "title": "DORV Model · ai"}])
        own = os.path.join(self.box.data, APP_ID, "ai")
        self.assertEqual(sorted(os.listdir(own)), ["llama-server", "mmproj.gguf", "model.gguf"])

        self.assertTrue(r["chat"]["isBuffer"])
        answer = json.loads(r["chat"]["text"])
        self.assertEqual(answer["choices"][0]["message"]["content"], "echo: grüß dich")
        self.assertEqual([json.loads(b["ok"])["choices"][0]["message"]["content"] for b in r["both"]],
                         ["echo: one", "echo: two"])
        stream = r["stream"]["ok"]
        self.assertTrue(stream.startswith("data: {"), stream)
        self.assertTrue(stream.endswith("data: [DONE]\n\n"), stream)
        self.assertIn('"object": "chat.completion.chunk"', stream)
        self.assertEqual(r["named"], {"err": "raw body expected"})
        self.assertEqual(r["empty"], {"err": "bad size"})
        self.assertEqual(r["notJson"], {"err": "engine 500"})

        starts = [x for x in self.engine_records() if x.get("event") == "start"]
        self.assertEqual([s["argv"][11] for s in starts], ["999", "0"])
        self.assertEqual(starts[1]["argv"][-2:], ["--mmproj", os.path.join(own, "mmproj.gguf")])
        self.assertFalse(alive(starts[0]["pid"]))
        engine = starts[1]["pid"]
        self.assertTrue(alive(engine))
        return program, engine

    def visible_windows(self, pid):
        found = visible_windows(pid)
        if not found:
            self.fail("the program shows no window")
        return found

    def test_closing_the_window_stops_the_engine(self):
        program, engine = self.chat_with_an_imported_pack()
        for w in self.visible_windows(program.proc.pid):
            close_window(int(w))
        self.assertEqual(program.proc.wait(20), 0)
        self.assertFalse(alive(engine))

    def test_a_termination_request_stops_the_engine(self):
        program, engine = self.chat_with_an_imported_pack()
        program.proc.send_signal(signal.SIGTERM)
        self.assertEqual(program.proc.wait(20), 0)
        self.assertFalse(alive(engine))

    def test_closing_the_window_during_a_chat_ends_the_program_at_once(self):
        # The engine answers the chat one byte a second: minutes in all.
        os.environ["STANDIN_DRIP_CHAT_MS"] = "1000"
        stick = os.path.join(self.box.root, "stick")
        self.make_pack(os.path.join(stick, "ai"))
        with open(self.box.dialogs, "w") as f:
            f.write("path %s\n" % stick)
        program = self.start("ai_chat_held")
        self.assertEqual(self.site.result(60), {"add": {"ok": {"ready": True, "vision": True}}})
        until = time.monotonic() + 60
        while not any(r.get("path") == "/v1/chat/completions" for r in self.engine_records()):
            self.assertLess(time.monotonic(), until, "the chat never reached the engine")
            time.sleep(0.05)
        engine = self.engine_pids()[-1]
        time.sleep(1)  # a byte or so of the answer on its way
        closed = time.monotonic()
        for w in self.visible_windows(program.proc.pid):
            close_window(int(w))
        self.assertEqual(program.proc.wait(20), 0)
        self.assertLess(time.monotonic() - closed, 5)
        self.assertFalse(alive(engine))

    def test_a_program_killed_outright_takes_its_engine_along(self):
        program, engine = self.chat_with_an_imported_pack()
        program.proc.kill()
        program.proc.wait(10)
        self.assertTrue(wait_gone(engine))


if __name__ == "__main__":
    unittest.main()
