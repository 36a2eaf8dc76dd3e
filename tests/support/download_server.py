"""HTTPS server for the download tests; the behaviour is chosen by the request path.

  /bytes/N[?status=S]       N body bytes of pattern(), answered with status S (default 200)
  /chunked                  a chunked body without Content-Length
  /chunks?sizes=A,B,..[&gate=FILE]
                            Content-Length A+B+..., each piece written and flushed on its own; with a
                            gate file, piece i is sent only once FILE holds at least i+1 lines (the
                            client writes one line per progress event), so each piece arrives alone
  /drop                     announces 1000 bytes, sends 100, then resets the connection
  /short                    announces 1000 bytes, sends 500, then closes cleanly
  /stall                    announces 100 bytes, sends 10, then sends nothing for a minute
  /redirect/N               302 to /redirect/N-1; /redirect/0 answers "arrived"
  /big?size=N               N bytes of pattern(), streamed; how much was sent is recorded
  /sent                     after the last /big ended (waits up to 20 s): {"size", "sent", "complete"}
  /headers                  the request's header lines as the body
  /file?size=N&id=ID&faults=F1,F2,..[&validator=etag|lm|none]
                            a file of N bytes of version(V) that honours Range with If-Range; request i
                            for ID meets fault Fi (then "ok"): ok, drop:B (B body bytes, then a reset),
                            short:B (B bytes, then a clean close), stall:B (B bytes, then nothing for a
                            minute), trickle (a byte every 0.3 s), reset (a reset before any answer),
                            full (200 whatever the range), change (the file changes to the next version
                            from this request on), badrange (a 206 that starts one byte late), 416, 500,
                            to-http (a 302 to the same path over plain http), hang (no answer for a
                            minute), and three that ignore If-Range: bare206 (the asked range without any
                            validator), change206 (the next version's range with its validators),
                            overlong (the asked range, chunked, with 4 KiB more than Content-Range names)
  /log?id=ID                the Range, If-Range and connection (the client's port) of each /file request
                            for ID, as JSON

Run: download_server.py --keys DIR [--tls12]  (--tls12: the server offers TLS 1.2 only)
"""
import fcntl
import json
import os
import socket
import ssl
import struct
import sys
import termios
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_server import TestHandler, common_args, serve, tls_context  # noqa: E402

BLOCK = bytes(i % 251 for i in range(65536))


def pattern(size):
    """The body of /bytes and /big: bytes 0..250 repeating."""
    whole, rest = divmod(size, len(BLOCK))
    return BLOCK * whole + BLOCK[:rest]


class BigRecord:
    def __init__(self):
        self.cond = threading.Condition()
        self.running = 0
        self.last = None

    def start(self):
        with self.cond:
            self.running += 1

    def finish(self, result):
        with self.cond:
            self.running -= 1
            self.last = result
            self.cond.notify_all()

    def wait(self, timeout=20):
        with self.cond:
            self.cond.wait_for(lambda: self.running == 0 and self.last is not None, timeout)
            return self.last


BIG = BigRecord()


def version(size, v):
    """Version v of a /file body: the pattern shifted by v."""
    body = pattern(size + v)
    return body[v:]


class FileRecord:
    """Per id: how many requests came, the headers they asked with, and the file's version."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = {}

    def next(self, ident, range_, if_range, connection):
        with self.lock:
            entry = self.entries.setdefault(ident, {"requests": [], "version": 0})
            entry["requests"].append({"range": range_ or "", "if_range": if_range or "", "connection": connection})
            return len(entry["requests"]) - 1, entry

    def log(self, ident):
        with self.lock:
            return list(self.entries.get(ident, {"requests": []})["requests"])


FILES = FileRecord()


class Handler(TestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        route = getattr(self, "route_" + parts[0], None)
        if route is None:
            self.send_body(404, b"no such route\n")
            return
        route(parts[1:], query)

    def route_bytes(self, args, query):
        status = int(query.get("status", ["200"])[0])
        self.send_body(status, pattern(int(args[0])))

    def route_chunked(self, args, query):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for piece in (b"hello ", b"world"):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def route_chunks(self, args, query):
        sizes = [int(s) for s in query["sizes"][0].split(",")]
        gate = query.get("gate", [None])[0]
        self.start_body(sum(sizes))
        for index, size in enumerate(sizes):
            if gate:
                wait_for_lines(gate, index + 1)
            else:
                time.sleep(0.05)
            self.wfile.write(b"c" * size)
            self.wfile.flush()

    def route_drop(self, args, query):
        self.start_body(1000)
        self.wfile.write(b"d" * 100)
        self.wfile.flush()
        time.sleep(0.2)
        self.reset()

    def route_short(self, args, query):
        self.start_body(1000)
        self.wfile.write(b"s" * 500)
        self.wfile.flush()
        self.close_connection = True

    def route_stall(self, args, query):
        self.start_body(100)
        self.wfile.write(b"z" * 10)
        self.wfile.flush()
        time.sleep(60)
        self.close_connection = True

    def route_redirect(self, args, query):
        left = int(args[0])
        if left == 0:
            self.send_body(200, b"arrived")
            return
        self.send_response(302)
        self.send_header("Location", "/redirect/%d" % (left - 1))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_big(self, args, query):
        size = int(query["size"][0])
        BIG.start()
        sent = 0
        try:
            self.start_body(size)
            while sent < size:
                block = BLOCK[: min(len(BLOCK), size - sent)]
                self.wfile.write(block)
                sent += len(block)
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True
        finally:
            BIG.finish({"size": size, "sent": sent, "complete": sent == size})

    def route_sent(self, args, query):
        self.send_body(200, json.dumps(BIG.wait()).encode(), "application/json")

    def route_headers(self, args, query):
        self.send_body(200, str(self.headers).encode(), "text/plain")

    def route_file(self, args, query):
        size = int(query["size"][0])
        faults = query.get("faults", [""])[0].split(",")
        kind = query.get("validator", ["etag"])[0]
        index, entry = FILES.next(query["id"][0], self.headers.get("Range"), self.headers.get("If-Range"),
                                  self.client_address[1])
        fault = faults[index] if index < len(faults) and faults[index] else "ok"
        name, _, arg = fault.partition(":")
        if name in ("change", "change206"):
            entry["version"] += 1
        v = entry["version"]
        etag = '"v%d"' % v
        modified = "Mon, 0%d Jan 2024 00:00:00 GMT" % (v + 1)
        validators = {"etag": [("ETag", etag)], "lm": [("Last-Modified", modified)], "none": []}[kind]
        if name == "reset":
            self.reset()
            return
        if name == "hang":
            time.sleep(60)
            self.close_connection = True
            return
        if name in ("416", "500"):
            self.send_body(int(name), b"no\n", headers=validators)
            return
        if name == "to-http":
            self.send_response(302)
            self.send_header("Location", "http://localhost:%d%s" % (self.server.server_address[1], self.path))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = version(size, v)
        start = 0
        asked = self.headers.get("Range", "")
        current = {"etag": etag, "lm": modified, "none": None}[kind]
        ignores_if_range = name in ("bare206", "change206", "overlong")
        if asked.startswith("bytes=") and asked.endswith("-") and name != "full":
            if ignores_if_range or self.headers.get("If-Range") in (None, current):
                start = int(asked[6:-1])
        if name == "badrange":
            start += 1
        if name == "bare206":
            validators = []
        rest = body[start:]
        self.send_response(206 if start else 200)
        if name != "overlong":
            self.send_header("Content-Length", str(size - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        for header, value in validators:
            self.send_header(header, value)
        if name == "overlong":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (rest, b"x" * 4096):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.end_headers()
        if name in ("drop", "short", "stall"):
            self.wfile.write(rest[: int(arg)])
            self.wfile.flush()
            time.sleep(0.2)
            if name == "drop":
                self.reset()
            elif name == "stall":
                time.sleep(60)
            self.close_connection = True
            return
        if name == "trickle":
            try:
                for i in range(len(rest)):
                    self.wfile.write(rest[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.3)
            except (OSError, ssl.SSLError):
                self.close_connection = True
            return
        self.wfile.write(rest)

    def route_log(self, args, query):
        self.send_body(200, json.dumps(FILES.log(query["id"][0])).encode(), "application/json")

    def unacknowledged(self):
        """Bytes this connection has sent that the client has not acknowledged (Linux's SIOCOUTQ)."""
        try:
            return struct.unpack("i", fcntl.ioctl(self.connection.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
        except OSError:
            return 0

    def reset(self):
        # An abortive close throws away what the client has not acknowledged yet, so a slow client
        # (a sanitizer build) would get fewer bytes than the fault names: wait until all are taken.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.unacknowledged() > 0:
            time.sleep(0.01)
        # SO_LINGER 0: the close sends a reset instead of an orderly end.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def start_body(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()


def wait_for_lines(path, count, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                if f.read().count(b"\n") >= count:
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.01)


def main():
    parser = common_args(__doc__.splitlines()[0])
    parser.add_argument("--tls12", action="store_true", help="offer TLS 1.2 only")
    args = parser.parse_args()
    context = None
    if args.tls12:
        context = tls_context(args.keys, minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.TLSv1_2)
    serve(Handler, args.keys, args.port, context)


if __name__ == "__main__":
    main()
