#!/usr/bin/env python3
"""A stand-in for llama.cpp's server in tests: takes its options and answers
as the real server does where the program depends on it.

- While "loading" (STANDIN_LOAD_MS, default 150 ms) every request gets 503
  "Loading model"; then GET /health answers 200 without the key.
- Every other path needs "Authorization: Bearer <key>": 401 otherwise. The
  key comes from the environment, LLAMA_API_KEY, as the real server reads it
  (an "--api-key" option is still taken when no such variable is set).
- POST /v1/chat/completions: a body that is not JSON or has no "messages"
  gets 500; else a chat completion with Content-Length, or with
  "stream": true a chunked event stream. The answer's "system_fingerprint"
  is the SHA-256 of the request body, so tests can see it came unchanged.
- A model file that is not GGUF ends the process by SIGABRT, as the real
  server does.
- STANDIN_GPU=exit|unhealthy: with "-ngl" other than "0" the server ends
  (exit code 1) or never becomes healthy, as on a GPU that cannot take the
  layers.
- STANDIN_SERIAL=1: one request at a time on one thread (benchmarks).
- STANDIN_LISTEN=never: logs its start and then waits, listening nowhere.
- STANDIN_DRIP_MS=<n>: every answer goes out one byte every n milliseconds;
  STANDIN_DRIP_CHAT_MS=<n> the same for chat answers only.
- SIGUSR1: the server stops listening and logs "unlisten"; the process
  stays, as an engine whose listener broke.
- STANDIN_LOG=<file>: one JSON line per start (pid, argv, cwd) and per
  request (pid, method, path, body length).
"""
import hashlib
import http.server
import json
import os
import resource
import signal
import sys
import threading
import time


def options(argv):
    opts, i = {}, 0
    while i < len(argv):
        a = argv[i]
        if a.startswith("-") and i + 1 < len(argv) and not argv[i + 1].startswith("--"):
            opts[a] = argv[i + 1]
            i += 2
        else:
            opts[a] = ""
            i += 1
    return opts


OPTS = options(sys.argv[1:])
KEY = os.environ.get("LLAMA_API_KEY", OPTS.get("--api-key", ""))
LOG = os.environ.get("STANDIN_LOG")
GPU = os.environ.get("STANDIN_GPU", "")
ON_GPU = OPTS.get("-ngl", "0") != "0"
READY_AT = time.monotonic() + int(os.environ.get("STANDIN_LOAD_MS", "150")) / 1000
LOG_LOCK = threading.Lock()
DRIP = int(os.environ.get("STANDIN_DRIP_MS", "0")) / 1000
DRIP_CHAT = int(os.environ.get("STANDIN_DRIP_CHAT_MS", "0")) / 1000
SLOT = threading.Lock()  # one slot: chats are answered one after another


def log(**record):
    if LOG:
        with LOG_LOCK, open(LOG, "a") as f:
            f.write(json.dumps(dict(pid=os.getpid(), **record)) + "\n")


def ready():
    if ON_GPU and GPU == "unhealthy":
        return False
    return time.monotonic() >= READY_AT


def error(code, message, kind):
    return json.dumps({"error": {"code": code, "message": message, "type": kind}}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "llama.cpp"
    sys_version = ""
    # Head and body go out as they are written, without waiting for acks.
    disable_nagle_algorithm = True

    def log_message(self, *a):
        pass

    def answer(self, status, body, ctype="application/json; charset=utf-8"):
        pace = DRIP_CHAT if DRIP_CHAT and self.path == "/v1/chat/completions" else DRIP
        if pace:
            return self.drip(status, body, ctype, pace)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def drip(self, status, body, ctype, pace):
        raw = (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
               % (status, self.responses[status][0].encode(), ctype.encode(), len(body))) + body
        self.close_connection = True
        try:
            for i in range(len(raw)):
                time.sleep(pace)
                self.wfile.write(raw[i:i + 1])
                self.wfile.flush()
        except OSError:
            pass

    def handle_any(self, method):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n else b""
        log(method=method, path=self.path, length=len(body), auth=self.headers.get("Authorization"))
        if not ready():
            return self.answer(503, error(503, "Loading model", "unavailable_error"))
        if self.path == "/health":
            return self.answer(200, b'{"status":"ok"}')
        if self.headers.get("Authorization") != "Bearer " + KEY:
            return self.answer(401, error(401, "Invalid API Key", "authentication_error"))
        if self.path != "/v1/chat/completions" or method != "POST":
            return self.answer(404, error(404, "File Not Found", "not_found_error"))
        try:
            req = json.loads(body)
            messages = req["messages"]
        except Exception:
            return self.answer(500, error(500, "Failed to parse the request", "server_error"))
        with SLOT:
            self.chat(req, messages, hashlib.sha256(body).hexdigest())

    def chat(self, req, messages, digest):
        last = messages[-1].get("content", "") if messages and isinstance(messages[-1], dict) else ""
        text = "echo: %s" % (last if isinstance(last, str) else "[parts]")
        base = {"created": int(time.time()), "model": "standin", "system_fingerprint": digest,
                "id": "chatcmpl-standin"}
        if not req.get("stream"):
            done = dict(base, choices=[{"finish_reason": "stop", "index": 0,
                                        "message": {"role": "assistant", "content": text}}],
                        object="chat.completion", usage={"prompt_tokens": 1, "completion_tokens": 1})
            return self.answer(200, json.dumps(done).encode())
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        events = [dict(base, choices=[{"delta": {"content": word}, "index": 0, "finish_reason": None}],
                       object="chat.completion.chunk") for word in text.split(" ")]
        events.append(dict(base, choices=[{"delta": {}, "index": 0, "finish_reason": "stop"}],
                           object="chat.completion.chunk"))
        for e in [json.dumps(e) for e in events] + ["[DONE]"]:
            data = ("data: %s\n\n" % e).encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    log(event="start", argv=sys.argv[1:], cwd=os.getcwd())
    model = OPTS.get("-m", "")
    try:
        with open(model, "rb") as f:
            magic = f.read(4)
    except OSError:
        magic = b""
    if ON_GPU and GPU == "exit":
        time.sleep(0.03)
        sys.exit(1)
    if os.environ.get("STANDIN_LISTEN") == "never":
        while True:
            time.sleep(60)
    if magic != b"GGUF":
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        time.sleep(0.03)
        os.kill(os.getpid(), signal.SIGABRT)
    # STANDIN_SERIAL=1 answers on one thread, for steadier timings in benchmarks.
    kind = http.server.HTTPServer if os.environ.get("STANDIN_SERIAL") == "1" else http.server.ThreadingHTTPServer
    srv = kind((OPTS.get("--host", "127.0.0.1"), int(OPTS["--port"])), Handler)
    srv.daemon_threads = True
    # Every thread leaves SIGUSR1 to the wait below.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    signal.sigwait({signal.SIGUSR1})
    srv.shutdown()
    srv.socket.close()
    log(event="unlisten")
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
