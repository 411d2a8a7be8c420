#!/usr/bin/env python3
"""Page <-> program throughput through the real web view, beside the disk's
own speed.

Usage: bench/transfer/run.py [--dir DIR] [--noflush] [BUILD_DIR] [RUNS]
BUILD_DIR: a test build, default build-test, as scripts/test.sh makes it; the
program run is a copy of BUILD_DIR/src/main/dorv-model alone in a folder, as
users get it. Run under a
display, in a network namespace of its own (the site binds port 443), e.g.
xvfb-run -a -s "-screen 0 1600x1000x24" tests/e2e/isolated.sh bench/transfer/run.py

Each run uploads 256 MiB in 32 MiB pieces (dorv_write, the last piece
flushed to the disk), then has dd write and flush the same 256 MiB in the
work folder (dd conv=fdatasync: buffered writes and one flush at the end,
the floor an upload is held to), then reads the file back (dorv_read) and
deletes it, so that every upload, as dd, writes a new file.
The last piece's time, its flush included, is shown beside the others'.

--dir DIR: the folder the sandbox (and with it the work folder) is made in;
  the system's temporary folder by default. A tmpfs measures no disk.
  A run in which the web process extension is not loaded reports no figure.
--noflush: the last piece is not marked last, so the upload leaves out the
  flush that a finished file gets (and there is no dd floor to compare).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MIB = 256
FLOOR = 0.8  # the least share of dd's speed an upload with its flush is held to

ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-test"))
ap.add_argument("runs", nargs="?", type=int, default=5)
ap.add_argument("--dir", help="folder to make the sandbox in")
ap.add_argument("--noflush", action="store_true", help="leave the final flush out")
args = ap.parse_args()
build = os.path.abspath(args.build)
exe = os.path.join(build, "src", "main", "dorv-model")
if not os.path.isfile(exe):
    sys.exit("no program at %s" % exe)
# What the harness reads: this build's program and certificate, whatever the
# environment held before.
os.environ["DORV_EXE"] = exe
os.environ["DORV_CERT"] = os.path.join(build, "cert", "localhost.pem")
os.environ["DORV_KEY"] = os.path.join(build, "cert", "localhost.key")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from dorv_site import Site  # noqa: E402


def file_system(path):
    out = subprocess.run(["df", "--output=fstype,source", path], capture_output=True, text=True).stdout.split()
    return "%s on %s" % (out[2], out[3]) if len(out) >= 4 else "unknown file system"


def dd_into(folder):
    """dd writes and flushes 256 MiB in folder; its own seconds."""
    target = os.path.join(folder, "dd.bin")
    try:
        p = subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=32M", "count=%d" % (MIB // 32),
                            "conv=fdatasync"], capture_output=True, text=True)
    finally:
        if os.path.exists(target):
            os.unlink(target)
    m = re.search(r"copied, ([0-9.,e+-]+) s", p.stderr)
    if p.returncode != 0 or not m:
        return {"error": p.stderr.strip()}
    return {"seconds": float(m.group(1).replace(",", "."))}


def transport_line(box):
    with open(os.path.join(box.root, "program.log"), "rb") as f:
        lines = [x for x in f.read().decode(errors="replace").splitlines() if x.startswith("page transport:")]
    return lines[0] if lines else "page transport: (the program said nothing)"


site = Site(harness.CERT, harness.KEY, page_dirs=[HERE])
box = harness.Sandbox(parent=args.dir)
try:
    site.set("bench_transfer", runs=args.runs, noflush=args.noflush)
    site.routes["/__dd"] = (200, {"Content-Type": "application/json"}, lambda: json.dumps(dd_into(box.work)))
    program = harness.Program(box, exe=exe)
    r = site.result(timeout=900)
    loaded = harness.extension_processes(program.proc.pid)
    program.stop()
    said = transport_line(box)
finally:
    site.close()
    box.cleanup()
if "runs" not in r:
    sys.exit("bench failed: %r" % r)
print("program: %s (a copy of %s alone in a folder)" % (program.exe, exe))
print("%s; measured: %s" % (said, "libdorv_webext.so mapped in web process %s" % ", ".join(map(str, loaded))
                            if loaded else "libdorv_webext.so in no process of the program"))
if not loaded:
    sys.exit("the page channel ran without the web process extension: no figure")
print("folder: %s (%s)" % (args.dir or os.path.dirname(box.root), file_system(args.dir or os.path.dirname(box.root))))
print("page clock step: %.3f ms (performance.now); runs take %.0f ms and more"
      % (r["step"], 1000 * min(min(x["write"], x["read"]) for x in r["runs"])))
runs = r["runs"]
w = statistics.median(MIB / x["write"] for x in runs)
rd = statistics.median(MIB / x["read"] for x in runs)
flush = "without the final flush" if args.noflush else "the final flush included"
print("page to program (dorv_write): %.0f MiB/s, %s" % (w, flush))
if not args.noflush:
    d = statistics.median(MIB / x["dd"] for x in runs)
    ratio = statistics.median(x["dd"] / x["write"] for x in runs)
    print("dd writing and flushing the same bytes in the same folder: %.0f MiB/s" % d)
    print("upload / dd: %.2f (median of the runs' ratios; floor %.1f: %s)"
          % (ratio, FLOOR, "met" if ratio >= FLOOR else "NOT met"))
# What the last piece's flush costs: the last piece against the others,
# which carry as many bytes.
last = statistics.median(x["pieces"][-1] for x in runs)
other = statistics.median(statistics.median(x["pieces"][:-1]) for x in runs)
print("last piece (%s): %.3f s; each other piece: %.3f s" % ("not flushed" if args.noflush else "with the flush",
                                                              last, other))
print("program to page (dorv_read):  %.0f MiB/s" % rd)
print("runs (write/dd/read): %s" % ", ".join(
    "%.2fs/%s/%.2fs" % (x["write"], "-" if x["dd"] is None else "%.2fs" % x["dd"], x["read"]) for x in runs))
