"""HTTPS server for the update download tests; the behaviour is chosen by the request path.

  /archive             the --archive file with Content-Length, written in 64 KiB pieces
  /archive.minisig     the --signature file
  /chunked             the --archive file as a chunked body without Content-Length
  /odd-length          the --archive file with a Content-Length that is not a plain decimal
  /huge                announces 600 MiB and sends 1 KiB
  /status/N            status N with a short body
  /redirect/N          302 to /redirect/N-1; /redirect/0 serves /archive
  /headers             the request's header lines as the body

Run: archive_server.py --keys DIR --archive FILE [--signature FILE]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tls_server import TestHandler, common_args, serve  # noqa: E402

PIECE = 65536


def main():
    parser = common_args(__doc__)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--signature")
    args = parser.parse_args()

    def archive():
        with open(args.archive, "rb") as f:
            return f.read()

    class Handler(TestHandler):
        def send_pieces(self, body, length_header):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if length_header is not None:
                self.send_header("Content-Length", length_header)
            self.end_headers()
            for start in range(0, len(body), PIECE):
                self.wfile.write(body[start:start + PIECE])
                self.wfile.flush()

        def send_chunked(self, body):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), PIECE):
                piece = body[start:start + PIECE]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")

        def do_GET(self):
            path = self.path
            if path == "/archive":
                body = archive()
                self.send_pieces(body, str(len(body)))
            elif path == "/archive.minisig":
                with open(args.signature, "rb") as f:
                    self.send_body(200, f.read())
            elif path == "/chunked":
                self.send_chunked(archive())
            elif path == "/odd-length":
                body = archive()
                self.send_pieces(body, "+%d" % len(body))
                self.close_connection = True
            elif path == "/huge":
                self.send_pieces(b"x" * 1024, str(600 * 1024 * 1024))
                self.close_connection = True
            elif path.startswith("/status/"):
                self.send_body(int(path.split("/")[2]), b"status page")
            elif path.startswith("/redirect/"):
                hops = int(path.split("/")[2])
                if hops == 0:
                    body = archive()
                    self.send_pieces(body, str(len(body)))
                    return
                self.send_response(302)
                self.send_header("Location", "/redirect/%d" % (hops - 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path == "/headers":
                self.send_body(200, str(self.headers).encode("latin-1"))
            else:
                self.send_body(404, b"not found")

    serve(Handler, args.keys, args.port)


if __name__ == "__main__":
    main()
