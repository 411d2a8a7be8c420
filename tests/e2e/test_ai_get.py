"""The AI pack download through the real web view: the page starts and
follows it with dorv_ai_get against the test site's pack."""
import json
import os
import unittest

from ai_pack_files import digests, pack_files
from harness import E2ETest

HERE = os.path.dirname(os.path.abspath(__file__))


class AiGet(E2ETest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(HERE, "ai-pack.json")) as f:
            self.manifest = json.load(f)
        pinned = {"engine.zip": self.manifest["engine"]["sha256"],
                  **{f["as"]: f["sha256"] for f in self.manifest["files"]}}
        self.assertEqual(digests(), pinned, "ai-pack.json no longer pins the files of ai_pack_files.py")
        self.files = pack_files()
        self.ai = os.path.join(self.box.data, "com.quorvelbuild.dorvmodel", "ai")

    def serve(self, stall=0):
        routes = {}
        for name, data in self.files.items():
            routes["/aipack/p/" + name] = (200, {"Content-Type": "application/octet-stream"}, data)
        # The model comes slowly: its body waits after the headers.
        model = routes["/aipack/p/model.gguf"]
        routes["/aipack/p/model.gguf"] = (*model, stall)
        self.site.routes.update(routes)

    def test_page_starts_follows_pauses_and_finishes_the_download(self):
        total = sum(len(v) for v in self.files.values())
        self.start("ai_get", total=total, atLeast=len(self.files["engine.zip"]))
        self.serve(stall=2)
        r = self.site.result(60)
        self.assertEqual(r["before"], {"ok": {"state": "none", "done": 0, "total": total, "error": ""}})
        self.assertIn("err", r["noAction"])
        self.assertEqual(r["start"]["ok"]["state"], "getting")
        self.assertEqual(r["start"]["ok"]["error"], "")
        # While it runs the page sees the worker's counts; the engine is in.
        during = r["seen"][-1]
        self.assertEqual(during["state"], "getting")
        self.assertEqual(during["total"], total)
        self.assertGreaterEqual(during["done"], len(self.files["engine.zip"]))
        self.assertEqual(list(during), ["state", "done", "total", "error"])
        self.assertEqual(r["pause"]["ok"]["state"], "paused")
        self.assertEqual(r["startAgain"]["ok"]["state"], "getting")
        self.assertEqual(r["last"], {"state": "ready", "done": total, "total": total, "error": ""})
        self.assertEqual(r["after"]["ok"]["state"], "ready")

        with open(os.path.join(self.ai, "model.gguf"), "rb") as f:
            self.assertEqual(f.read(), self.files["model.gguf"])
        with open(os.path.join(self.ai, "engine.ok")) as f:
            engine_dir = f.read()
        self.assertEqual(engine_dir, "e-" + self.manifest["engine"]["sha256"][:12])
        exe = os.path.join(self.ai, engine_dir, "llama-server")
        self.assertTrue(os.access(exe, os.X_OK))
        self.assertEqual(sorted(os.listdir(os.path.join(self.ai, engine_dir))), ["libggml.so", "llama-server"])
        self.assertFalse([n for n in os.listdir(self.ai) if n.endswith(".part") or n == "paused"])
        # Sizes first, then the files.
        heads = [h for h in self.site.hits if h.startswith("HEAD ")]
        self.assertEqual(heads[:3], ["HEAD /aipack/p/engine.zip", "HEAD /aipack/p/model.gguf",
                                     "HEAD /aipack/p/mmproj.gguf"])

    def test_failed_download_shows_its_error_and_a_pause_survives_a_restart(self):
        total = sum(len(v) for v in self.files.values())
        # Nothing is served: both addresses of the engine answer 404.
        failed = self.run_scenario("ai_get_fail", timeout=60)
        self.assertEqual(failed, {"state": "error", "done": 0, "total": total, "error": "not found (404)"})
        self.programs[-1].stop()
        self.assertEqual(self.run_scenario("ai_get_status", action="pause")["state"], "paused")
        self.assertTrue(os.path.isfile(os.path.join(self.ai, "paused")))
        self.programs[-1].stop()
        self.assertEqual(self.run_scenario("ai_get_status", action="")["state"], "paused")

if __name__ == "__main__":
    unittest.main()
