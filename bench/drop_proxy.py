"""A TCP relay for bench/download.sh that cuts every connection (with a reset) once it has
carried DROP_BYTES from the server to the client: a link that drops every so often. DROP_BYTES 0:
a relay that never cuts, for the same path without drops.

    drop_proxy.py LISTEN_PORT TARGET_PORT DROP_BYTES

Prints "ready" once it listens on 127.0.0.1:LISTEN_PORT.
"""
import socket
import struct
import sys
import threading

BUFFER = 1 << 20


def pipe(source, sink, limit, both):
    carried = 0
    buffer = bytearray(BUFFER)
    view = memoryview(buffer)
    try:
        while limit is None or carried < limit:
            want = BUFFER if limit is None else min(BUFFER, limit - carried)
            got = source.recv_into(view[:want])
            if not got:
                break
            sink.sendall(view[:got])
            carried += got
    except OSError:
        pass
    # shutdown first: a close alone would not end the other direction's blocked recv, and the
    # connection would live on until it did.
    for s in both:
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    for s in both:
        s.close()


def serve(listen_port, target_port, drop):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target_port))
        both = (client, server)
        threading.Thread(target=pipe, args=(client, server, None, both), daemon=True).start()
        threading.Thread(target=pipe, args=(server, client, drop or None, both), daemon=True).start()


if __name__ == "__main__":
    serve(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
