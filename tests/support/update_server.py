"""A local HTTPS update server for the update check's tests.

    update_server.py --keys DIR --answers FILE --record FILE

FILE (answers) is a JSON object keyed by the first path segment of a request:
{"greater": {"status": 200, "body": "{...}", "content_type": "application/json"}, ...}.
A request whose first segment is not listed is answered 404. Hostile answers take, besides:
  "fill": {"text": "a", "count": N}  the body's "@FILL@" stands for `text` N times (null: for ever)
  "length": false                    no Content-Length; the body ends when the connection closes
  "trickle": S                       the body is sent one byte every S seconds
  "pause": S                         after the part before "@FILL@", nothing is sent for up to S seconds; a
                                     client that hangs up meanwhile is recorded as {"path", "hung_up": true}
Every request is appended to the record file as one JSON line {"path", "user_agent", "accept"} before it
is answered.
"""
import json
import os
import select
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_server import TestHandler, common_args, serve  # noqa: E402


def main():
    parser = common_args(__doc__)
    parser.add_argument("--answers", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    with open(args.answers, encoding="utf-8") as f:
        answers = json.load(f)
    lock = threading.Lock()

    class Handler(TestHandler):
        def do_GET(self):
            entry = {
                "path": self.path,
                "user_agent": self.headers.get("User-Agent"),
                "accept": self.headers.get("Accept"),
            }
            with lock, open(args.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            segment = self.path.lstrip("/").split("/", 1)[0]
            answer = answers.get(segment, {"status": 404, "body": "not found"})
            status = answer["status"]
            if status == 204:
                self.send_response(204)
                self.end_headers()
                return
            if "fill" in answer or "trickle" in answer or "pause" in answer or answer.get("length") is False:
                self.send_hostile(status, answer)
                return
            self.send_body(status, answer.get("body", "").encode("utf-8"),
                           answer.get("content_type", "application/json"))

        def send_hostile(self, status, answer):
            head, _, tail = answer.get("body", "").encode("utf-8").partition(b"@FILL@")
            fill = answer.get("fill", {"text": "", "count": 0})
            text, count = fill["text"].encode("utf-8"), fill["count"]
            self.send_response(status)
            self.send_header("Content-Type", answer.get("content_type", "application/json"))
            if answer.get("length", True) and count is not None:
                self.send_header("Content-Length", str(len(head) + len(text) * count + len(tail)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            try:
                for index, part in enumerate(self.hostile_parts(head, text, count, tail)):
                    if index == 1 and "pause" in answer and self.client_hangs_up(answer["pause"]):
                        with lock, open(args.record, "a", encoding="utf-8") as f:
                            f.write(json.dumps({"path": self.path, "hung_up": True}) + "\n")
                        return
                    if "trickle" in answer:
                        for i in range(len(part)):
                            self.wfile.write(part[i:i + 1])
                            self.wfile.flush()
                            time.sleep(answer["trickle"])
                    else:
                        self.wfile.write(part)
            except OSError:
                pass  # the client gave up, as it should

        def client_hangs_up(self, seconds):
            """Whether the client closes its end within `seconds` (it sends nothing else)."""
            self.wfile.flush()
            readable, _, _ = select.select([self.connection], [], [], seconds)
            return bool(readable) and self.connection.recv(1) == b""

        @staticmethod
        def hostile_parts(head, text, count, tail):
            yield head
            block = text * max(1, 65536 // max(1, len(text)))
            per_block = len(block) // max(1, len(text))
            left = count
            while text and (left is None or left > 0):
                n = per_block if left is None else min(per_block, left)
                yield block[:n * len(text)]
                if left is not None:
                    left -= n
            yield tail

    serve(Handler, args.keys, args.port)


if __name__ == "__main__":
    main()
