"""Only the main frame's own document's navigations reach the system's
handler; a sub-frame's load or are refused."""
import unittest

from harness import E2ETest


class FrameNavigation(E2ETest):
    def test_sub_frames_never_reach_the_system(self):
        self.start("frame_navigation")
        self.site.routes["/slow"] = (200, {"Content-Type": "text/plain"}, "slow", 1.5)
        self.site.routes["/__opened"] = (200, {"Content-Type": "text/plain"}, lambda: str(len(self.box.opened())))
        r = self.site.result(60)
        self.assertNotIn("pageError", r)
        self.assertEqual(r["afterFrames"], 0, self.box.opened())
        self.assertTrue(r["clicked"])
        self.assertEqual(r["loadAfterClick"], "slow")
        self.assertTrue(r["last"])
        self.assertEqual(r["href"], "https://localhost/apps/model")
        self.assertEqual(self.box.opened(), [{"what": "url", "target": "mailto:main@example.com"},
                                             {"what": "url", "target": "mailto:last@example.com"}])


if __name__ == "__main__":
    unittest.main()
