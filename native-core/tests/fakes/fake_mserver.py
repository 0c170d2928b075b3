#!/usr/bin/env python3
"""A fake POHODA mServer on 127.0.0.1 for the tests of the mServer check.

Usage: fake_mserver.py SCRIPT LOG

Binds port 0 on 127.0.0.1 and prints the port as its first line. For each
request it appends one JSON line {"method", "target", "headers": [[name,
value], ...]} to LOG, then answers as the JSON object in SCRIPT (read again
for every request) says:
  status       the status code (default 200)
  headers      extra headers {name: value}
  body         the body as text, sent as UTF-8
  body_hex     the body as bytes written in hexadecimal (instead of body)
  pad_to       spaces appended until the body has this many bytes
  delay        seconds to wait before answering
  cut_after    send the head with the whole body's Content-Length, then
               only this many bytes of the body, then close the connection
Runs until it is killed.
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT, LOG = sys.argv[1], sys.argv[2]
LOG_LOCK = threading.Lock()


def load_script():
    try:
        with open(SCRIPT, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"status": 500, "body": "no script"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        entry = {
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with LOG_LOCK, open(LOG, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        script = load_script()
        if "body_hex" in script:
            body = bytes.fromhex(script["body_hex"])
        else:
            body = script.get("body", "").encode("utf-8")
        pad_to = script.get("pad_to", 0)
        if len(body) < pad_to:
            body += b" " * (pad_to - len(body))
        time.sleep(script.get("delay", 0))
        self.send_response(script.get("status", 200))
        for name, value in script.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut_after" in script:
            self.wfile.write(body[: script["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
