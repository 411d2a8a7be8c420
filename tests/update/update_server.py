"""An update endpoint over https on 127.0.0.1 for the updater's tests.

Usage: update_server.py CERT KEY FOLDER [PID]. Prints the port, then serves GET
requests from FOLDER/routes.json, read afresh for each request:

  {"/path": {"status": 200, "file": "name in FOLDER" | "body": "text",
             "length": "auto" | "none" | "<number>", "chunked": false}}

"none" sends no Content-Length and closes the connection after the body;
"chunked" sends the body in chunks, with Content-Length when "length" is a
number (a length that says less than arrives). Each request is appended to
FOLDER/requests.log as a JSON line with its path and headers. With PID, the
server ends when that process has gone.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

CERT, KEY, FOLDER = sys.argv[1:4]
OWNER = int(sys.argv[4]) if len(sys.argv) > 4 else 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.log"), "a") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        try:
            with open(os.path.join(FOLDER, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {"status": 404, "body": "not found"})
        if "file" in route:
            with open(os.path.join(FOLDER, route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        length = str(route.get("length", "auto"))
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", "application/octet-stream")
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            if length not in ("auto", "none"):
                self.send_header("Content-Length", length)
            self.end_headers()
            for i in range(0, len(body), 65536):
                piece = body[i:i + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)) if length == "auto" else length)
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.daemon_threads = True
print(server.server_address[1], flush=True)


def watch_owner():
    while True:
        time.sleep(1)
        try:
            os.kill(OWNER, 0)
        except OSError:
            os._exit(0)


if OWNER:
    threading.Thread(target=watch_owner, daemon=True).start()
server.serve_forever()
