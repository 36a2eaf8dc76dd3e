"""A local HTTPS update server for the update check's tests.

    update_server.py --keys DIR --answers FILE --record FILE

FILE (answers) is a JSON object keyed by the first path segment of a request:
{"greater": {"status": 200, "body": "{...}", "content_type": "application/json"}, ...}.
A request whose first segment is not listed is answered 404. Every request is appended to the
record file as one JSON line {"path", "user_agent", "accept"} before it is answered.
"""
import json
import os
import sys
import threading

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
            self.send_body(status, answer.get("body", "").encode("utf-8"),
                           answer.get("content_type", "application/json"))

    serve(Handler, args.keys, args.port)


if __name__ == "__main__":
    main()
