"""A TCP relay for bench/journey.py that holds each piece of data DELAY_MS before passing it on,
in both directions: a link with a round trip of twice DELAY_MS and no limit on throughput.

    delay_proxy.py DELAY_MS LISTEN_PORT:TARGET_PORT [LISTEN_PORT:TARGET_PORT ...]

Listens on 127.0.0.1 and prints "ready" once every port listens.
"""
import queue
import socket
import sys
import threading
import time


def relay(source, sink, delay):
    """Reads from `source` and writes each piece to `sink` `delay` seconds after it arrived."""
    pieces = queue.Queue()

    def read():
        try:
            while True:
                data = source.recv(1 << 16)
                pieces.put((time.monotonic() + delay, data))
                if not data:
                    return
        except OSError:
            pieces.put((0, b""))

    def write():
        try:
            while True:
                due, data = pieces.get()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)
        except OSError:
            pass

    for target in (read, write):
        threading.Thread(target=target, daemon=True).start()


def serve(listen_port, target_port, delay):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(64)

    def accept():
        while True:
            client, _ = listener.accept()
            try:
                server = socket.create_connection(("127.0.0.1", target_port))
            except OSError:
                client.close()
                continue
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            relay(client, server, delay)
            relay(server, client, delay)

    threading.Thread(target=accept, daemon=True).start()


def main():
    delay = int(sys.argv[1]) / 1000
    for pair in sys.argv[2:]:
        listen_port, target_port = (int(p) for p in pair.split(":"))
        serve(listen_port, target_port, delay)
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
