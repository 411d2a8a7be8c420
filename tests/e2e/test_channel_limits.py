"""The page channel's limits and bodies it cannot carry: each call is
answered, nothing is lost silently, and the program stays up."""
import os
import unittest

from harness import E2ETest


class ChannelLimits(E2ETest):
    def alive(self, r):
        self.assertEqual(r["after"], {"ok": self.box.work})
        self.assertIsNone(self.programs[0].proc.poll())

    def test_blob_bodies_sent_to_the_custom_scheme_crash_nothing(self):
        r = self.run_scenario("channel_limits", mode="blob")
        # The extension carries the calls, so the scheme is not there at all.
        self.assertEqual((r["blob"], r["emptyBlob"], r["formData"]), ("failed",) * 3)
        self.alive(r)
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "blob.txt")))

    def test_a_body_without_shared_memory_is_refused_not_emptied(self):
        self.box.extra_env["DORV_TEST_NO_SHARED_MEMORY"] = "1"
        r = self.run_scenario("channel_limits", mode="noshm")
        self.assertEqual(r["write"], {"err": "the request body could not be handed to the program: "
                                             "Too many open files"})
        self.assertEqual(r["small"], {"ok": 4})
        self.alive(r)
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "noshm.txt")))
        with open(os.path.join(self.box.work, "small.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abcd")

    def test_json_payloads_and_headers_past_their_bound_are_refused(self):
        r = self.run_scenario("channel_limits", mode="json")
        self.assertEqual(r["big"], {"err": "payload too large"})
        self.assertEqual(r["bigHeaders"], {"err": "payload too large"})
        self.assertEqual(r["fits"], {"err": "bad path"})  # read and judged as usual
        # 16 MiB of JSON payloads and headers in flight per page.
        self.assertEqual(r["burst"], {"err:bad path": 16, "busy": 4})
        self.alive(r)

    def test_bursts_past_each_bound_are_busy(self):
        r = self.run_scenario("channel_limits", timeout=120, mode="bursts")
        # 64 calls in flight per page, 256 MiB of bodies, 256 MiB of answers
        # waiting in shared memory.
        self.assertEqual(r["calls"], {"ok": 64, "busy": 136})
        self.assertEqual(r["bodies"], {"ok": 8, "busy": 8})
        self.assertEqual(r["reads"].get("ok", 0) + r["reads"].get("busy", 0), 40)
        self.assertGreaterEqual(r["reads"].get("ok", 0), 8)
        self.assertGreater(r["reads"].get("busy", 0), 0)
        self.alive(r)
        written = sorted(n for n in os.listdir(self.box.work) if n.endswith(".bin"))
        self.assertEqual(len(written), 8)
        for n in written:
            self.assertEqual(os.path.getsize(os.path.join(self.box.work, n)), 32 << 20)


if __name__ == "__main__":
    unittest.main()
