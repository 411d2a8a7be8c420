"""Who calls: kept entry points, popups and opaque origins, judged by what
lands on disk."""
import os
import unittest

from harness import E2ETest, Program

SANDBOXED = ("<!doctype html><script>(async()=>{let r;try{r={ok:await window.__DORV_IPC__.invoke("
             "'dorv_write',new TextEncoder().encode('x'),{headers:{'x-dorv-path':'sandboxed.txt',"
             "'x-dorv-at':'0','x-dorv-last':'1'}})}}catch(e){r={err:String(e)}}parent.postMessage(r,'*')})()"
             "</script>")


# The start page calls, leaves for /away, which goes back at once: the page
# comes back from the back/forward cache and calls again.
BACK_AGAIN = ("<!doctype html><meta charset=utf-8><body><script>window.__TEST__ = {params: {}};</script>"
              "<script src='/pages/common.js'></script><script>"
              "addEventListener('pageshow', async (e) => {"
              "  if (e.persisted) T.report({restored: await T.call('dorv_folder')}); });"
              "(async () => {"
              "  if (sessionStorage.getItem('went')) return T.report({restored: 'loaded anew'});"
              "  sessionStorage.setItem('went', '1');"
              "  await T.report({first: await T.call('dorv_folder')});"
              "  setTimeout(() => { location.href = '/away'; }, 300);"
              "})();</script>")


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

    def test_a_granted_document_back_from_the_page_cache_may_call_again(self):
        cacheable = {"Cache-Control": "private, max-age=0"}
        self.site.set("empty")
        self.site.routes["/apps/model"] = (200, cacheable, BACK_AGAIN)
        self.site.routes["/away"] = (200, cacheable, "<!doctype html><script>setTimeout(() => history.back(), 300)</script>")
        self.programs.append(Program(self.box))
        first = self.site.result(40)
        again = self.site.result(40)
        self.assertIn("ok", first["first"])
        self.assertEqual(again, {"restored": first["first"]})


if __name__ == "__main__":
    unittest.main()
