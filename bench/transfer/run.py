#!/usr/bin/env python3
"""Page <-> program throughput through the real web view.

Usage: bench/transfer/run.py [BUILD_DIR] [RUNS]   (BUILD_DIR: a test build,
default build-test, as scripts/test.sh makes it). Run under a display, e.g.
xvfb-run -a -s "-screen 0 1600x1000x24" bench/transfer/run.py
With NOFLUSH=1 the last piece is not marked last, so the figure leaves out the
flush to disk that a finished file gets.
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-test"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
os.environ.setdefault("DORV_EXE", os.path.join(build, "src", "main", "dorv-model"))
os.environ.setdefault("DORV_CERT", os.path.join(build, "cert", "localhost.pem"))
os.environ.setdefault("DORV_KEY", os.path.join(build, "cert", "localhost.key"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from dorv_site import Site  # noqa: E402

site = Site(harness.CERT, harness.KEY, page_dirs=[HERE])
box = harness.Sandbox()
try:
    site.set("bench_transfer", runs=runs, noflush=os.environ.get("NOFLUSH") == "1")
    program = harness.Program(box)
    r = site.result(timeout=900)
    program.stop()
finally:
    site.close()
    box.cleanup()
if "runs" not in r:
    sys.exit("bench failed: %r" % r)
mib = 256
w = statistics.median(mib / x["write"] for x in r["runs"])
rd = statistics.median(mib / x["read"] for x in r["runs"])
print("page to program (dorv_write): %.0f MiB/s" % w)
print("program to page (dorv_read):  %.0f MiB/s" % rd)
print("runs: %s" % ", ".join("%.2fs/%.2fs" % (x["write"], x["read"]) for x in r["runs"]))
