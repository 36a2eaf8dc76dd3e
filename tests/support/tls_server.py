"""A local HTTPS test server on 127.0.0.1 (Python standard library only).

Serve a handler class with TLS 1.3 and the build's test certificate:

    from tls_server import serve, TestHandler
    class Handler(TestHandler):
        def do_GET(self): ...
    serve(Handler, keys_dir, port=0)

`serve` prints "PORT <n>" as its first line of output (read by the test fixtures) and runs
until it is terminated.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys


class TestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet unless asked
        if os.environ.get("QL_SERVER_LOG"):
            sys.stderr.write("%s\n" % (fmt % args))

    def send_body(self, status, body, content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_context(keys_dir, minimum=ssl.TLSVersion.TLSv1_3, maximum=None, alpn=("http/1.1",)):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = minimum
    if maximum is not None:
        ctx.maximum_version = maximum
    ctx.load_cert_chain(os.path.join(keys_dir, "server.pem"), os.path.join(keys_dir, "server.key"))
    if alpn:
        ctx.set_alpn_protocols(list(alpn))
    return ctx


def serve(handler, keys_dir, port=0, context=None, host="127.0.0.1"):
    server = Server((host, port), handler)
    server.socket = (context or tls_context(keys_dir)).wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def common_args(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--keys", required=True, help="folder with server.pem and server.key")
    parser.add_argument("--port", type=int, default=0)
    return parser
