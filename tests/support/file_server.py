#!/usr/bin/env python3
"""HTTPS file server for the end-to-end tests and the demo: serves a folder, answers the
update endpoint, records every request, and can inject faults per path.

    file_server.py --keys DIR --root DIR [--port N] [--update 204|FILE.json] [--log FILE]
                   [--fault /path=404|500|drop|stall|short|chunked] [--rate BYTES_PER_S]
                   [--lifetime SECONDS] [--connections FILE]

Prints "PORT <n>" first. Faults: drop sends half the body and closes, stall sends half and
then nothing, short announces more than it sends, chunked sends no Content-Length; "drop*3" meets
only the first three requests for the path. Files carry a strong ETag and honour "Range: bytes=N-"
(with a matching If-Range, if any). The log has one line per request, "GET path agent", followed by
" range=..." when the request asked for one. The connections file gets a line per connection accepted.
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_server import TestHandler, common_args, serve  # noqa: E402

BLOCK = 64 * 1024


class FileHandler(TestHandler):
    root = "."
    update = "204"
    log_path = None
    faults = {}
    rate = 0
    lock = threading.Lock()
    counts = {}
    connections_path = None

    def setup(self):
        super().setup()
        if self.connections_path:
            with self.lock, open(self.connections_path, "a") as connections:
                connections.write("%s:%d\n" % self.client_address)

    def record(self):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as log:
            asked = self.headers.get("Range")
            log.write("%s %s %s%s\n" % (self.command, self.path, self.headers.get("User-Agent", ""),
                                        " range=" + asked if asked else ""))

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path.startswith("/update/"):
            return self.answer_update()
        fault = self.fault_for(path)
        if fault in ("404", "500"):
            return self.send_body(int(fault), b"error page\n", "text/plain")
        local = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not local.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(local):
            return self.send_body(404, b"not found\n", "text/plain")
        with open(local, "rb") as f:
            body = f.read()
        info = os.stat(local)
        self.send_file(body, fault, '"%x-%x"' % (info.st_size, info.st_mtime_ns))

    def fault_for(self, path):
        fault = self.faults.get(path)
        if not fault or "*" not in fault:
            return fault
        name, times = fault.split("*", 1)
        with self.lock:
            seen = self.counts[path] = self.counts.get(path, 0) + 1
        return name if seen <= int(times) else None

    def answer_update(self):
        if self.update == "204":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(self.update, "rb") as f:
            self.send_body(200, f.read(), "application/json")

    def send_file(self, body, fault, etag):
        start = 0
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and asked.endswith("-") and self.headers.get("If-Range") in (None, etag):
            start = int(asked[6:-1])
            if start >= len(body):
                return self.send_body(416, b"", headers=[("Content-Range", "bytes */%d" % len(body))])
        full = len(body)
        body = body[start:]
        self.send_response(206 if start else 200)
        self.send_header("ETag", etag)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, full - 1, full))
        self.send_header("Content-Type", "application/octet-stream")
        if fault == "chunked":
            self.send_header("Connection", "close")
        elif fault == "short":
            self.send_header("Content-Length", str(len(body) + 1000))
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        limit = len(body) // 2 if fault in ("drop", "stall") else len(body)
        sent = 0
        start = time.monotonic()
        while sent < limit:
            block = body[sent:min(limit, sent + BLOCK)]
            self.wfile.write(block)
            self.wfile.flush()
            sent += len(block)
            if self.rate:
                ahead = sent / self.rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
        if fault == "stall":
            time.sleep(120)
        if fault in ("drop", "short", "chunked", "stall"):
            self.close_connection = True


def main():
    parser = common_args(__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--update", default="204")
    parser.add_argument("--log")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=3600)
    parser.add_argument("--connections")
    args = parser.parse_args()
    FileHandler.root = args.root
    FileHandler.update = args.update
    FileHandler.log_path = args.log
    FileHandler.faults = dict(f.split("=", 1) for f in args.fault)
    FileHandler.connections_path = args.connections
    FileHandler.rate = args.rate
    # Never outlive a forgotten test run. A daemon timer: a server that cannot bind its port ends
    # at once instead of lingering for its lifetime.
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    serve(FileHandler, args.keys, args.port)


if __name__ == "__main__":
    main()
