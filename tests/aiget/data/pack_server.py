"""A fault-injecting HTTPS file server on 127.0.0.1 for the AI pack tests.

Serves the files of its folder. "routes.json" in that folder, read at every
request, changes what a path answers:
  file         the file served for the path (default: the path's own name)
  head_status  status of a HEAD answer (default 200)
  get_status   status of a GET answer (default 200, or 206 for a range)
  no_length    true: HEAD answers without Content-Length
  length       a Content-Length text for HEAD answers
  ignore_range true: a GET with Range gets the whole file with 200
  drop_after   close the connection after this many body bytes ...
  drops        ... the first this many times (default: always)
  stall        seconds to wait after the headers, the first `stalls` times
  stalls       (default: always)
  extra        bytes appended to every GET body
  slow         seconds to sleep between 64 KiB pieces of a GET body
  empty        true: a GET answers its status (206 for a range) with
               Content-Length 0 and no body
  to_plain     true: HEAD and GET answer 302 to the same path on the plain
               http server beside this one, which serves the files as they are
Every request is appended to "hits.log" as "METHOD path range", with
"PLAIN " before requests to the plain server.
Prints the port and the plain server's port on its first line of output.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
counts = {}
lock = threading.Lock()


def routes():
    try:
        with open(os.path.join(root, "routes.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def count(kind, path):
    with lock:
        counts[(kind, path)] = counts.get((kind, path), 0) + 1
        return counts[(kind, path)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plain = False

    def log_message(self, *a):
        pass

    def _log(self):
        with lock, open(os.path.join(root, "hits.log"), "a") as f:
            f.write("%s%s %s %s\n" % ("PLAIN " if self.plain else "", self.command, self.path,
                                       self.headers.get("Range", "-")))

    def _to_plain(self, r):
        if self.plain or not r.get("to_plain"):
            return False
        self.send_response(302)
        self.send_header("Location", "http://127.0.0.1:%d%s" % (plain_port, self.path))
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def _route(self):
        r = routes().get(self.path, {})
        name = r.get("file", self.path.lstrip("/"))
        path = os.path.join(root, name)
        return r, path if os.path.isfile(path) else None

    def do_HEAD(self):
        self._log()
        r, path = self._route()
        if self._to_plain(r):
            return
        status = r.get("head_status", 200 if path else 404)
        self.send_response(status)
        if not r.get("no_length"):
            size = os.path.getsize(path) if path and status < 300 else 0
            self.send_header("Content-Length", r.get("length", str(size)))
        self.end_headers()

    def do_GET(self):
        self._log()
        r, path = self._route()
        if self._to_plain(r):
            return
        if not path or "get_status" in r and r["get_status"] not in (200, 206):
            status = r.get("get_status", 404)
            body = b"no"
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        size = os.path.getsize(path)
        start = 0
        rng = self.headers.get("Range")
        if rng and not r.get("ignore_range"):
            start = int(rng.split("=")[1].rstrip("-"))
        if r.get("empty"):
            self.send_response(r.get("get_status", 206 if start else 200))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        extra = r.get("extra", 0)
        self.send_response(206 if start else 200)
        self.send_header("Content-Length", str(size - start + extra))
        self.end_headers()
        try:
            if "stall" in r and count("stall", self.path) <= r.get("stalls", 1 << 30):
                self.wfile.flush()
                time.sleep(r["stall"])
            drop = r.get("drop_after")
            if drop is not None and count("drop", self.path) > r.get("drops", 1 << 30):
                drop = None
            step = 64 * 1024 if r.get("slow") else 1024 * 1024
            sent = 0
            with open(path, "rb") as f:
                f.seek(start)
                while True:
                    piece = f.read(step)
                    if not piece:
                        break
                    if drop is not None and sent + len(piece) >= drop:
                        self.wfile.write(piece[:drop - sent])
                        self.wfile.flush()
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    self.wfile.write(piece)
                    sent += len(piece)
                    if r.get("slow"):
                        self.wfile.flush()
                        time.sleep(r["slow"])
            if extra:
                self.wfile.write(b"x" * extra)
        except OSError:
            self.close_connection = True


class PlainHandler(Handler):
    plain = True


plain_srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PlainHandler)
plain_srv.daemon_threads = True
plain_port = plain_srv.server_address[1]
threading.Thread(target=plain_srv.serve_forever, daemon=True).start()

srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
srv.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
# One write, read whole by the test before it goes on.
sys.stdout.write("%d %d\n" % (srv.server_address[1], plain_port))
sys.stdout.flush()
srv.serve_forever()
