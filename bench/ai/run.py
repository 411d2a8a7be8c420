#!/usr/bin/env python3
"""What dorv_ai adds over a direct request to the engine, for a 1 KiB chat
body: the page's mean time per call, in batches of calls one after another
(the page clock's 1 ms step is longer than a call), through the real web
view, the bridge, the dispatcher, the engine step and the program's own HTTP
client, less the mean time of the same request sent straight to the engine
(the stand-in for llama.cpp's server, tests/support/engine_standin.py) on a
fresh connection each time, in batches of the same size that alternate with
the page's. Both after a warm-up (the first calls of a process run slower).
The program's own relay without the web view: ai-relay-bench.

Usage: bench/ai/run.py [BUILD_DIR] [RUNS]   (BUILD_DIR: a test build, default
build-test, as scripts/test.sh makes it; RUNS default 100). Run under a
display and where port 443 may be bound (root or a network namespace), e.g.
xvfb-run -a -s "-screen 0 1600x1000x24" tests/e2e/isolated.sh bench/ai/run.py
(isolated.sh: a network namespace of its own, so the site's port 443 is free).
"""
import json
import os
import shutil
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-test"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
# This build's program and certificate, whatever the environment held before.
os.environ["DORV_EXE"] = os.path.join(build, "src", "main", "dorv-model")
os.environ["DORV_CERT"] = os.path.join(build, "cert", "localhost.pem")
os.environ["DORV_KEY"] = os.path.join(build, "cert", "localhost.key")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from dorv_site import Site  # noqa: E402


def direct(port, key, body):
    """One request as the program sends it, timed from connect to close."""
    head = ("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (key, len(body))).encode()
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(head)
    s.sendall(body)
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    elapsed = time.perf_counter() - t0
    if not got.startswith(b"HTTP/1.1 200"):
        sys.exit("direct request failed: %r" % got[:200])
    return elapsed * 1000


BATCHES = 7
WARMUP = 300
site = Site(harness.CERT, harness.KEY, page_dirs=[HERE])
box = harness.Sandbox()
engine_log = os.path.join(box.root, "engine.log")
os.environ["STANDIN_LOG"] = engine_log
# One request at a time on one thread: the stand-in's own jitter stays out.
os.environ["STANDIN_SERIAL"] = "1"
head = '{"messages":[{"role":"user","content":"'
tail = '"}]}'
body = (head + "x" * (1024 - len(head) - len(tail)) + tail).encode()
engine = {}


def running_engine():
    """The engine's port and key, from its start record and its environment."""
    if not engine:
        with open(engine_log) as f:
            start = [json.loads(line) for line in f if '"start"' in line][-1]
        argv = start["argv"]
        # The key is in the engine's environment, readable by its own user only.
        with open("/proc/%d/environ" % start["pid"], "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        engine.update(port=int(argv[argv.index("--port") + 1]), key=env[b"LLAMA_API_KEY"].decode())
    return engine["port"], engine["key"]


each = []


def direct_batch():
    """A batch of direct requests, as many as the page's; its milliseconds."""
    try:
        port, key = running_engine()
        t0 = time.perf_counter()
        for _ in range(runs):
            each.append(direct(port, key, body))
        return {"ms": (time.perf_counter() - t0) * 1000}
    except (OSError, ValueError, KeyError, IndexError, SystemExit) as e:
        return {"error": str(e)}


try:
    ai = os.path.join(box.data, "com.quorvelbuild.dorvmodel", "ai")
    os.makedirs(ai)
    shutil.copy(os.path.join(ROOT, "tests", "support", "engine_standin.py"), os.path.join(ai, "llama-server"))
    os.chmod(os.path.join(ai, "llama-server"), 0o755)
    with open(os.path.join(ai, "model.gguf"), "wb") as f:
        f.write(b"GGUF bench")
    site.set("bench_ai", runs=runs, batches=BATCHES, warmup=WARMUP)
    site.routes["/__direct"] = (200, {"Content-Type": "application/json"}, lambda: json.dumps(direct_batch()))
    load_before = os.getloadavg()
    program = harness.Program(box)
    r = site.result(timeout=600)
    load_after = os.getloadavg()
    program.stop()
    if "ai" not in r:
        sys.exit("bench failed: %r" % r)
finally:
    site.close()
    box.cleanup()


def mean_per_call(batches):
    """The median over the batches of each batch's mean time per call."""
    return statistics.median(b / runs for b in batches)


page, bridge, straight_mean = mean_per_call(r["ai"]), mean_per_call(r["bridge"]), mean_per_call(r["straight"])
added = statistics.median((a - d) / runs for a, d in zip(r["ai"], r["straight"]))
print("program: %s" % harness.EXE)
print("chat body: %d bytes; %d batches of %d calls each, one call after another, after %d calls to warm up"
      % (r["bodyBytes"], BATCHES, runs, WARMUP))
print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after" % (load_before + load_after))
print("page clock step: %.3f ms (performance.now): page figures are batch means, the median of %d batches"
      % (r["step"], BATCHES))
print("dorv_ai from the page:        %.3f ms per call" % page)
print("direct to the engine:         %.3f ms per call (single calls: median %.3f ms, perf_counter)"
      % (straight_mean, statistics.median(each)))
print("bridge alone (dorv_ai_ready): %.3f ms per call" % bridge)
print("added by dorv_ai:             %.3f ms per call (median over the batches of each one's page mean less the"
      " direct batch after it)" % added)
print("page batches, ms per call:    %s" % " ".join("%.3f" % (b / runs) for b in r["ai"]))
print("direct batches, ms per call:  %s" % " ".join("%.3f" % (b / runs) for b in r["straight"]))
