"""The test site: HTTPS servers on 127.0.0.1 that stand in for the maker's
platform (port 443, the origin the program trusts) and for a foreign origin
(port 8443). Pages run a scenario script and post what they saw to /__result.
"""
import http.server
import json
import os
import queue
import ssl
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")


class Site:
    def __init__(self, cert, key, page_dirs=()):
        self.page_dirs = [PAGES, *page_dirs]
        self.scenario = "empty"
        self.params = {}
        self.results = queue.Queue()
        self.hits = []  # paths asked for, in order
        # path -> (status, headers, body): per-test answers. The body may be a
        # function, called for each request; a fourth item, seconds, holds the
        # body back that long after the headers (a load that never ends).
        self.routes = {}
        self.servers = []
        for port in (443, 8443):
            srv = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
            srv.daemon_threads = True
            threading.Thread(target=srv.serve_forever, daemon=True).start()
            self.servers.append(srv)

    def close(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()

    def set(self, scenario, **params):
        self.scenario = scenario
        self.params = params
        self.routes = {}
        self.hits = []
        while not self.results.empty():
            self.results.get_nowait()

    def result(self, timeout=30):
        return self.results.get(timeout=timeout)

    def _handler(site):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _send(self, status, body, ctype="text/html; charset=utf-8", extra=None, seconds=0):
                """Answers; with seconds, holds the body back that long after the headers."""
                data = body if isinstance(body, bytes) else body.encode()
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                # A per-test answer may allow caching (the back/forward cache).
                if "Cache-Control" not in (extra or {}):
                    self.send_header("Cache-Control", "no-store")
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                if seconds:
                    self.wfile.flush()
                    time.sleep(seconds)
                try:
                    self.wfile.write(data)
                except OSError:
                    pass  # the program went away first

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                site.hits.append(url.path)
                if url.path in site.routes:
                    status, headers, body, *stall = site.routes[url.path]
                    headers = dict(headers)
                    ctype = headers.pop("Content-Type", "text/html; charset=utf-8")
                    if callable(body):
                        body = body()
                    return self._send(status, body, ctype, headers, stall[0] if stall else 0)
                if url.path in ("/apps/model", "/page"):
                    params = json.dumps(site.params)
                    page = ("<!doctype html><meta charset=utf-8><title>test</title>"
                            "<script>window.__TEST__ = {params: %s, port: %d, early: {"
                            "ipc: typeof window.__DORV_IPC__, model: window.__DORV_MODEL__,"
                            "state: document.readyState}};</script>"
                            "<body><script src='/pages/common.js'></script>"
                            "<script src='/pages/%s.js'></script></body>"
                            % (params, self.server.server_address[1], site.scenario))
                    return self._send(200, page)
                if url.path.startswith("/pages/"):
                    name = os.path.basename(url.path)
                    for folder in site.page_dirs:
                        path = os.path.join(folder, name)
                        if os.path.isfile(path):
                            with open(path, "rb") as f:
                                kind = "text/javascript" if name.endswith(".js") else "text/html"
                                return self._send(200, f.read(), kind)
                return self._send(404, "not found", "text/plain")

            def do_HEAD(self):
                """The per-test answers' status and headers, without the body."""
                url = urllib.parse.urlsplit(self.path)
                site.hits.append("HEAD " + url.path)
                if url.path not in site.routes:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status, headers, body, *_ = site.routes[url.path]
                if callable(body):
                    body = body()
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                for k, v in headers.items():
                    self.send_header(k, v)
                self.end_headers()

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n)
                if self.path == "/__result":
                    site.results.put(json.loads(body))
                    return self._send(200, "ok", "text/plain")
                return self._send(404, "not found", "text/plain")

        return Handler
