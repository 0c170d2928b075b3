#!/usr/bin/env python3
"""A fake relay service on 127.0.0.1 for the relay tests (HTTPS, keep-alive).

Usage: fake_relay.py CERT KEY

Binds port 0 on 127.0.0.1, serves TLS with CERT and KEY (PEM) and prints the
port as its first line. Runs until it is killed.

The relay's own exchange:
  POST   /v1/channels                       registers {"desktop_hash", "id",
                                            "phone_hash"} (any bearer token);
                                            answers 201
  GET    /v1/channels/<c>/messages          {"messages": [...]}: the mailbox
                                            addressed to the caller
  POST   /v1/channels/<c>/messages          stores the envelope in the other
                                            side's mailbox (replacing one of
                                            the same id); answers 201
  DELETE /v1/channels/<c>/messages/<id>     removes the message of that id from
                                            the caller's own mailbox; 404 when
                                            there is none
The caller is told by its bearer token: the SHA-256 of the token text must be
the channel's desktop_hash or phone_hash (else 401).

Switches for the tests, plain JSON over the same port:
  POST /__fake/plan   {"step": "register"|"fetch"|"post"|"delete",
                       "count": n (default: every later request),
                       one of "status": code, "stall": seconds, "drop": true,
                       "redirect": location, "oversized": bytes}
                      applies to the desktop's requests of that step (and to
                      registrations): answer that status with an empty body,
                      wait before answering normally, close the connection
                      without an answer, answer 302 to the location, or
                      answer 200 with a body of that many bytes
  POST /__fake/clear  drops all plans
  POST /__fake/inject {"channel", "to": "desktop"|"phone", "message": any}
                      puts a raw message into a mailbox
  GET  /__fake/log    every relay request so far: {"method", "path",
                      "headers": {lower-case name: value}, "body", "side"}
  GET  /__fake/state  {"channels": {...}, "mailboxes": {...}}
"""

import hashlib
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
CHANNELS = {}  # id -> {"desktop_hash", "phone_hash"}
MAILBOXES = {}  # (channel, "desktop"|"phone") -> [message, ...]
PLANS = []  # [{"step", "count", ...}]
LOG = []


def take_plan(step):
    with LOCK:
        for plan in PLANS:
            if plan["step"] != step:
                continue
            count = plan.get("count")
            if count is not None:
                if count <= 0:
                    continue
                plan["count"] = count - 1
            return dict(plan)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in separate writes; with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement (about 40 ms
    # per answer on a kept-alive connection).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def send_json(self, status, value):
        body = json.dumps(value, separators=(",", ":")).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_empty(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def side_of(self, channel):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        digest = hashlib.sha256(auth[len("Bearer "):].encode("utf-8")).hexdigest()
        with LOCK:
            known = CHANNELS.get(channel)
        if known is None:
            return None
        if digest == known["desktop_hash"]:
            return "desktop"
        if digest == known["phone_hash"]:
            return "phone"
        return None

    def apply_plan(self, plan):
        """True when the plan answered the request itself."""
        if plan is None:
            return False
        if "stall" in plan:
            time.sleep(plan["stall"])
            return False
        if plan.get("drop"):
            self.close_connection = True
            self.connection.shutdown(2)
            return True
        if "redirect" in plan:
            self.send_empty(302, [("Location", plan["redirect"])])
            return True
        if "oversized" in plan:
            self.send_json(200, {"messages": [], "pad": "x" * plan["oversized"]})
            return True
        if "status" in plan:
            self.send_empty(plan["status"])
            return True
        return False

    def route(self):
        body = self.read_body()
        path = self.path
        if path.startswith("/__fake/"):
            return self.control(path, body)
        parts = path.strip("/").split("/")
        side = None
        step = None
        if self.command == "POST" and parts == ["v1", "channels"]:
            step = "register"
        elif len(parts) == 4 and parts[:2] == ["v1", "channels"] and parts[3] == "messages":
            side = self.side_of(parts[2])
            step = "fetch" if self.command == "GET" else "post"
        elif len(parts) == 5 and parts[:2] == ["v1", "channels"] and parts[3] == "messages":
            side = self.side_of(parts[2])
            step = "delete"
        with LOCK:
            LOG.append({
                "method": self.command,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "side": side,
            })
        if step is None:
            return self.send_empty(404)
        if (step == "register" or side == "desktop") and self.apply_plan(take_plan(step)):
            return
        if step == "register":
            try:
                value = json.loads(body)
                with LOCK:
                    CHANNELS[value["id"]] = {"desktop_hash": value["desktop_hash"],
                                             "phone_hash": value["phone_hash"]}
            except (ValueError, KeyError, TypeError):
                return self.send_empty(400)
            return self.send_json(201, {})
        if side is None:
            return self.send_empty(401)
        channel = parts[2]
        other = "phone" if side == "desktop" else "desktop"
        if step == "fetch":
            with LOCK:
                messages = list(MAILBOXES.get((channel, side), []))
            return self.send_json(200, {"messages": messages})
        if step == "post":
            try:
                message = json.loads(body)
            except ValueError:
                return self.send_empty(400)
            with LOCK:
                box = MAILBOXES.setdefault((channel, other), [])
                box[:] = [m for m in box if not (isinstance(m, dict) and m.get("id") == message.get("id"))]
                box.append(message)
            return self.send_json(201, {})
        with LOCK:
            box = MAILBOXES.setdefault((channel, side), [])
            kept = [m for m in box if not (isinstance(m, dict) and m.get("id") == parts[4])]
            found = len(kept) != len(box)
            box[:] = kept
        return self.send_empty(200 if found else 404)

    def control(self, path, body):
        if path == "/__fake/log":
            with LOCK:
                return self.send_json(200, LOG)
        if path == "/__fake/state":
            with LOCK:
                return self.send_json(200, {
                    "channels": CHANNELS,
                    "mailboxes": {c + "/" + s: m for (c, s), m in MAILBOXES.items()},
                })
        if path == "/__fake/clear":
            with LOCK:
                PLANS.clear()
            return self.send_json(200, {})
        value = json.loads(body or b"{}")
        if path == "/__fake/plan":
            with LOCK:
                PLANS.append(value)
            return self.send_json(200, {})
        if path == "/__fake/inject":
            with LOCK:
                MAILBOXES.setdefault((value["channel"], value["to"]), []).append(value["message"])
            return self.send_json(200, {})
        return self.send_empty(404)


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
