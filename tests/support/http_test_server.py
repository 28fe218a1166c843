"""HTTP server for the webhook tests, on 127.0.0.1 only.

Prints "PORT <n>" once it listens, then records every request as one JSON line (method, path, headers, body)
in the events file before it answers. What it answers depends on the path:
  /ok            200
  /status/<n>    status n with a short body
  /big500        500 with a body of 10 MB
  /loop          307 to itself, for ever
  /silent        reads the request and never answers
  /flaky/<n>     503 for the first n requests to that path, 200 after
"""

import argparse
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", required=True)
    args = parser.parse_args()
    lock = threading.Lock()
    counts = {}
    events = open(args.events, "a", encoding="utf-8")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            with lock:
                counts[self.path] = counts.get(self.path, 0) + 1
                count = counts[self.path]
                events.write(json.dumps({
                    "method": self.command, "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": base64.b64encode(body).decode("ascii"),
                }) + "\n")
                events.flush()
            parts = self.path.strip("/").split("/")
            if parts[0] == "ok":
                self.answer(200, b"ok")
            elif parts[0] == "status":
                self.answer(int(parts[1]), b"answer %s" % parts[1].encode())
            elif parts[0] == "big500":
                self.answer(500, b"x" * (10 * 1024 * 1024))
            elif parts[0] == "loop":
                self.answer(307, headers=[("Location", self.path)])
            elif parts[0] == "silent":
                time.sleep(3600)
            elif parts[0] == "flaky":
                self.answer(503 if count <= int(parts[1]) else 200, b"flaky")
            else:
                self.answer(404, b"no such path")

        do_GET = do_POST

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
