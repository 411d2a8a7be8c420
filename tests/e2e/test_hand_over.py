"""Only the main frame's own document hands addresses to the system: no
frame of any origin (also in a closed shadow root, sandboxed, or removed at
once), no popup, with or without new windows."""
import unittest

from harness import E2ETest


class HandOver(E2ETest):
    def test_only_the_main_documents_own_requests_reach_the_system(self):
        self.start("hand_over")
        self.site.routes["/__opened"] = (200, {"Content-Type": "text/plain"}, lambda: str(len(self.box.opened())))
        r = self.site.result(120)
        self.assertNotIn("pageError", r)
        for part in ("shadow", "frame", "sandboxed", "popup"):
            self.assertEqual(r[part], "done", part)
        self.assertTrue(r["popupOpened"])
        self.assertEqual(r["before"], 0, self.box.opened())
        self.assertEqual(self.box.opened(), [{"what": "url", "target": "mailto:main-last@example.com"}])
        self.assertEqual(r["href"], "https://localhost/apps/model")


if __name__ == "__main__":
    unittest.main()
