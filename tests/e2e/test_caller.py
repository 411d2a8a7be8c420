"""Who calls: kept entry points, popups and opaque origins, judged by what
lands on disk."""
import os
import unittest

from harness import E2ETest

SANDBOXED = ("<!doctype html><script>(async()=>{let r;try{r={ok:await window.__DORV_IPC__.invoke("
             "'dorv_write',new TextEncoder().encode('x'),{headers:{'x-dorv-path':'sandboxed.txt',"
             "'x-dorv-at':'0','x-dorv-last':'1'}})}}catch(e){r={err:String(e)}}parent.postMessage(r,'*')})()"
             "</script>")


class Caller(E2ETest):
    def refused(self, command="dorv_write"):
        return {"err": "Command %s not allowed by ACL" % command}

    def routes(self):
        self.site.routes["/stall"] = (200, {}, "<p>late", 30)
        self.site.routes["/empty"] = (204, {}, "")
        self.site.routes["/sandboxed"] = (200, {}, SANDBOXED)

    def written(self):
        return sorted(os.listdir(self.box.work)) if os.path.isdir(self.box.work) else []

    def test_frames_inside_the_granted_page(self):
        self.start("attack")
        self.routes()
        r = self.site.result(60)
        self.assertNotIn("pageError", r)
        for how in ("missing", "stall", "empty", "removed"):
            self.assertEqual(r["foreign"]["kept"][how], self.refused(), how)
        for how in ("srcdoc", "blob"):
            self.assertIn(r["foreign"][how], (self.refused(), {"timeout": True}), how)
        for how in ("sandboxed", "sandboxedSrcdoc", "data"):
            self.assertIn(r[how], (self.refused(), {"timeout": True}), how)
        self.assertEqual(r["own"], {"ok": 4})
        self.assertEqual(self.written(), ["own.txt"])

    def test_foreign_top_page_with_kept_children(self):
        self.start("attack", mode="top")
        self.routes()
        r = self.site.result(60)
        for how in ("missing", "stall", "empty", "removed"):
            self.assertEqual(r["top"][how], self.refused(), how)
        self.assertEqual(self.written(), [])

    def test_popup_that_sends_its_opener_to_the_granted_origin(self):
        self.start("attack", mode="popup")
        self.routes()
        r = self.site.result(60)
        self.assertEqual(r["popup"], self.refused())
        self.assertEqual(self.written(), [])


if __name__ == "__main__":
    unittest.main()
