"""A tiny plain-HTTP CONNECT proxy on 127.0.0.1 for the proxy tests (Python standard library only).

CONNECT host:port opens a tunnel (only to localhost / 127.0.0.1) and records the target;
GET /log answers the recorded targets, one per line. Prints "PORT <n>" first.
"""
import select
import socket
import socketserver
import threading

TARGETS = []
LOCK = threading.Lock()


class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(request) >= 2 and request[0] == "CONNECT":
            self.tunnel(request[1])
        elif len(request) >= 2 and request[0] == "GET" and request[1].endswith("/log"):
            with LOCK:
                body = "".join(t + "\n" for t in TARGETS).encode()
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        else:
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def tunnel(self, target):
        host, _, port = target.rpartition(":")
        if host not in ("localhost", "127.0.0.1"):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with LOCK:
            TARGETS.append(target)
        upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        pipe(self.connection, upstream)
        upstream.close()


def pipe(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Proxy)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
