#!/usr/bin/env python3
"""Page <-> program throughput through the real web view, each direction
beside the best this machine does with the same bytes in the same run.

Usage: bench/transfer/run.py [--dir DIR] [--noflush] [BUILD_DIR] [ROUNDS]
BUILD_DIR: a test build, default build-test, as scripts/test.sh makes it; the
program run is a copy of BUILD_DIR/src/main/dorv-model alone in a folder,
as users get it. ROUNDS: at
least 3, default 5, after one round that warms up. Run under a display, in a
network namespace of its own (the site binds port 443), e.g.
xvfb-run -a -s "-screen 0 1600x1000x24" tests/e2e/isolated.sh bench/transfer/run.py

Each round, one after another on the same machine:
- upload: the page sends 256 MiB to the work folder with dorv_write in
  32 MiB pieces, the last piece marked last (so flushed to the disk and
  renamed into place);
- its floor: dd writes and flushes the same 256 MiB in the work folder
  (if=/dev/zero, conv=fdatasync), once with 1 MiB blocks and once with
  32 MiB blocks, in turns first; the faster of the two is the floor;
- download: the page reads the file back with dorv_read in 32 MiB pieces
  and reads one byte of every 4 KiB page of each answer;
- its floor: mapping the same cached file and reading one byte of every
  page (Python's mmap and a strided copy; with and without MAP_POPULATE,
  the faster);
- the file is deleted, so that every upload, as dd, writes a new file.
Figures are the medians over the rounds; each ratio is the median of the
rounds' own ratios (program's speed / floor's speed).

--dir DIR: the folder the sandbox (and with it the work folder) is made in;
  the system's temporary folder by default. A tmpfs measures no disk.
--noflush: the last piece is not marked last, so the upload leaves out the
  flush that a finished file gets (and there is no dd floor to compare).
"""
import argparse
import json
import mmap
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MIB = 256
UP_FLOOR = 0.8  # the least share of the faster dd an upload with its flush is held to
DOWN_FLOOR = 0.4  # the least share of mapping and reading every page a download is held to

ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-test"))
ap.add_argument("rounds", nargs="?", type=int, default=5)
ap.add_argument("--dir", help="folder to make the sandbox in")
ap.add_argument("--noflush", action="store_true", help="leave the final flush out")
args = ap.parse_args()
if args.rounds < 3:
    sys.exit("at least 3 rounds: a median of fewer says little")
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


def dd_once(folder, block_mib):
    """dd writes and flushes 256 MiB in folder with blocks of that size; its own seconds."""
    target = os.path.join(folder, "dd.bin")
    try:
        p = subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=%dM" % block_mib,
                            "count=%d" % (MIB // block_mib), "conv=fdatasync"], capture_output=True, text=True)
    finally:
        if os.path.exists(target):
            os.unlink(target)
    m = re.search(r"copied, ([0-9.,e+-]+) s", p.stderr)
    if p.returncode != 0 or not m:
        raise RuntimeError(p.stderr.strip())
    return float(m.group(1).replace(",", "."))


dd_turn = [0]


def dd_both(folder):
    """Both block sizes, each round the other one first."""
    order = (1, 32) if dd_turn[0] % 2 == 0 else (32, 1)
    dd_turn[0] += 1
    try:
        return {"bs%dM" % b: dd_once(folder, b) for b in order}
    except RuntimeError as e:
        return {"error": str(e)}


def map_and_read(path):
    """Maps the file and reads one byte of every page; the faster of a plain
    mapping and one populated at once, in seconds."""
    best = None
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        for flags in (mmap.MAP_SHARED, mmap.MAP_SHARED | mmap.MAP_POPULATE):
            t0 = time.perf_counter()
            m = mmap.mmap(f.fileno(), size, flags=flags, prot=mmap.PROT_READ)
            view = memoryview(m)
            bytes(view[::mmap.PAGESIZE])
            view.release()
            m.close()
            spent = time.perf_counter() - t0
            best = spent if best is None else min(best, spent)
    return best


def mapread(folder, name):
    try:
        return {"seconds": map_and_read(os.path.join(folder, name))}
    except OSError as e:
        return {"error": str(e)}


def transport_line(box):
    with open(os.path.join(box.root, "program.log"), "rb") as f:
        lines = [x for x in f.read().decode(errors="replace").splitlines() if x.startswith("page transport:")]
    return lines[0] if lines else "page transport: (the program said nothing)"


def json_route(fn):
    return (200, {"Content-Type": "application/json"}, lambda: json.dumps(fn()))


load_before = os.getloadavg()
site = Site(harness.CERT, harness.KEY, page_dirs=[HERE])
box = harness.Sandbox(parent=args.dir)
try:
    name = "bench.bin.part" if args.noflush else "bench.bin"
    site.set("bench_transfer", rounds=args.rounds, noflush=args.noflush)
    site.routes["/__dd"] = json_route(lambda: dd_both(box.work))
    site.routes["/__mapread"] = json_route(lambda: mapread(box.work, name))
    program = harness.Program(box)
    r = site.result(timeout=900)
    program.stop()
    said = transport_line(box)
finally:
    site.close()
    box.cleanup()
load_after = os.getloadavg()
if "rounds" not in r:
    sys.exit("bench failed: %r" % r)
rounds = r["rounds"]
folder = args.dir or os.path.dirname(box.root)


def mib_s(seconds):
    return MIB / seconds


def median(values):
    return statistics.median(list(values))


print("program: %s (a copy of %s alone in a folder)" % (program.exe, exe))
print(said)
print("folder: %s (%s)" % (folder, file_system(folder)))
print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after"
      % (load_before + load_after))
print("page clock step: %.3f ms (performance.now); %d rounds after a warm-up one, medians"
      % (r["step"], len(rounds)))
print()
print("page to program (dorv_write, %s): %.0f MiB/s"
      % ("without the final flush" if args.noflush else "the last piece flushed", median(mib_s(x["write"]) for x in rounds)))
if not args.noflush:
    dd1 = median(mib_s(x["dd"]["bs1M"]) for x in rounds)
    dd32 = median(mib_s(x["dd"]["bs32M"]) for x in rounds)
    print("  dd bs=1M conv=fdatasync, same bytes, same folder:  %.0f MiB/s" % dd1)
    print("  dd bs=32M conv=fdatasync, same bytes, same folder: %.0f MiB/s" % dd32)
    up = median(min(x["dd"]["bs1M"], x["dd"]["bs32M"]) / x["write"] for x in rounds)
    print("  upload / the faster dd: %.2f (floor %.1f: %s)" % (up, UP_FLOOR, "met" if up >= UP_FLOOR else "NOT met"))
# What the last piece's flush costs: the last piece against the others,
# which carry as many bytes.
last = median(x["pieces"][-1] for x in rounds)
other = median(median(x["pieces"][:-1]) for x in rounds)
print("  last piece (%s): %.3f s; each other piece: %.3f s"
      % ("not flushed" if args.noflush else "with the flush", last, other))
print("program to page (dorv_read, every page of each answer read): %.0f MiB/s"
      % median(mib_s(x["read"]) for x in rounds))
print("  mapping the cached file and reading every page: %.0f MiB/s" % median(mib_s(x["mapread"]) for x in rounds))
down = median(x["mapread"] / x["read"] for x in rounds)
print("  download / mapping and reading: %.2f (floor %.1f: %s)"
      % (down, DOWN_FLOOR, "met" if down >= DOWN_FLOOR else "NOT met"))
print()
print("rounds, seconds (upload / dd 1M / dd 32M / download / map and read):")
for x in rounds:
    dd = x["dd"] or {}
    print("  %.3f / %s / %s / %.3f / %.3f" % (x["write"], "%.3f" % dd["bs1M"] if dd else "-",
                                            "%.3f" % dd["bs32M"] if dd else "-", x["read"], x["mapread"]))
