"""A connector program for tests: it honours the command-line and loopback
contract that Tesmora expects of a connector, and it can be told to
misbehave.

Every release built from it holds this file at its root, release.json
({"version": ...}) beside it, and one package per connector module whose
__main__ calls main(). Command line:

    python -B -m <module> --data-dir <folder> <step...>

Steps: --session, --self-check, --startup-entry on|off, --ostrel retire,
--background. State lives in the data folder:

    instance.lock     held (flock) by the one running background instance
    instance.json     {"pid", "version"} of that instance while it starts,
                      then with "port" and "nonce" once it listens
    startup-entry     "on" or "off", written by --startup-entry
    calls.jsonl       one line per run and per request: version, pid,
                      argv (after the module), the descriptors inherited
                      above 2; or the request's method, path and body.
                      The nonce is never written here.
    knobs.json, knobs-<version>.json   optional; the second wins per member

Knobs (all optional):
    steps: {"<first step argument>": {"sleep": s, "exit": n,
            "answer": value, "raw": text}}   replaces that step's behaviour
    session: value        printed by --session as is
    port, nonce           chosen by the background instead of its own
    listen_delay: s       the background waits before listening
    health_version: value "version" of the health reply (else the release's)
    busy: value           "busy" of the health reply (false)
    never_safe: true      drain never reports safe_to_stop
    safe_to_stop: value   drain's reply value instead of true
    ignore_quit: true     quit is answered but the instance keeps running
    replies: {"<path>": {"status": n, "body": value, "raw": text}}
    hang_handshake: true  the background hangs before it takes its lock
                          (so it never listens and never keeps another out)
    ignore_sigterm: true  the background ignores SIGTERM
    child_ignores_sigterm: true   the background first forks a child that
                          ignores SIGTERM and sleeps
    setsid_grandchild: true       the background first forks a child that
                          leaves the session (setsid), forks a sleeping
                          grandchild and exits
    step_leaves_children: true    every step first forks a sleeping child
                          (standard output on /dev/null) and a setsid
                          grandchild, then answers
    trigger: "kill-group" or "stop-keeper"   the background first forks a
                          child that leaves a sleeping grandchild in a
                          session of its own, waits for the file "trigger"
                          in the data folder, then kills its process group
                          (kill -9 0) or stops the background's parent (its
                          keeper) with SIGSTOP and writes triggered.json
    escapees: true        the background first starts what tries to get
                          away: a new Python in a session of its own with
                          an empty environment, one whose environment names
                          another process unit, and a forked child that
                          forks and exits every 20 ms; then writes
                          escaped.json
Every process forked here keeps the command line, and the escapees carry
the data folder on theirs, so a test finds all of them by the data folder
in /proc/<pid>/cmdline.
"""

import fcntl
import http.server
import json
import os
import secrets
import signal
import sys
import threading
import time

ROOT = os.path.dirname(os.path.abspath(__file__))


def release_version():
    with open(os.path.join(ROOT, "release.json"), encoding="utf-8") as f:
        return json.load(f)["version"]


def load_knobs(data_dir, version):
    knobs = {}
    for name in ("knobs.json", "knobs-%s.json" % version):
        try:
            with open(os.path.join(data_dir, name), encoding="utf-8") as f:
                knobs.update(json.load(f))
        except FileNotFoundError:
            pass
    return knobs


def inherited_descriptors():
    # fstat opens nothing, so this sees only what was inherited.
    found = []
    for fd in range(3, 256):
        try:
            os.fstat(fd)
            found.append(fd)
        except OSError:
            pass
    return found


def log_call(data_dir, record):
    line = json.dumps(record, sort_keys=True) + "\n"
    fd = os.open(os.path.join(data_dir, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line.encode("utf-8"))
    finally:
        os.close(fd)


def answer(value, code=0):
    sys.stdout.write(json.dumps(value))
    sys.stdout.flush()
    sys.exit(code)


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, ValueError, IndexError):
        return False


def write_record(path, record):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(record, f)
    os.replace(temporary, path)


def instance_running(data_dir):
    """The running instance's record (only "pid" while it starts), or None.

    Reads the record without touching the lock, so asking never keeps an
    instance from starting."""
    try:
        with open(os.path.join(data_dir, "instance.json"), encoding="utf-8") as f:
            record = json.load(f)
    except (FileNotFoundError, ValueError):
        return None
    return record if process_alive(record.get("pid", 0)) else None


def sleep_forever(ignore_sigterm=False):
    """Runs in a forked process: never returns."""
    if ignore_sigterm:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    devnull = os.open(os.devnull, os.O_RDWR)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    while True:
        time.sleep(3600)


def fork_sleeper(ignore_sigterm=False):
    if os.fork() == 0:
        sleep_forever(ignore_sigterm)


def fork_setsid_grandchild():
    child = os.fork()
    if child == 0:
        os.setsid()
        if os.fork() == 0:
            sleep_forever()
        os._exit(0)
    os.waitpid(child, 0)


SLEEPER = "import time\nwhile True: time.sleep(3600)"


def start_escapees(data_dir):
    import subprocess
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.Popen([sys.executable, "-c", SLEEPER, data_dir], env={}, start_new_session=True, **quiet)
    edited = dict(os.environ, TESMORA_PROCESS_UNIT="tesmora-connector:/elsewhere")
    subprocess.Popen([sys.executable, "-c", SLEEPER, data_dir], env=edited, **quiet)
    if os.fork() == 0:
        os.setsid()
        while True:  # a new process every 20 ms, each living as long
            time.sleep(0.02)
            if os.fork() != 0:
                os._exit(0)
    write_record(os.path.join(data_dir, "escaped.json"), {"pid": os.getpid()})


def fork_trigger_child(data_dir, action):
    keeper = os.getppid()
    if os.fork() != 0:
        return
    fork_setsid_grandchild()
    trigger = os.path.join(data_dir, "trigger")
    while not os.path.exists(trigger):
        time.sleep(0.02)
    if action == "kill-group":
        os.kill(0, signal.SIGKILL)
    os.kill(keeper, signal.SIGSTOP)
    write_record(os.path.join(data_dir, "triggered.json"), {"pid": os.getpid()})
    sleep_forever()


def run_step(data_dir, version, knobs, args):
    if knobs.get("step_leaves_children"):
        fork_sleeper()
        fork_setsid_grandchild()
    override = knobs.get("steps", {}).get(args[0] if args else "")
    if override is not None:
        time.sleep(override.get("sleep", 0))
        if "raw" in override:
            sys.stdout.write(override["raw"])
            sys.stdout.flush()
            sys.exit(override.get("exit", 0))
        if "answer" in override:
            answer(override["answer"], override.get("exit", 0))
    if args == ["--session"]:
        if "session" in knobs:
            answer(knobs["session"])
        record = instance_running(data_dir)
        if record is None:
            answer({"running": False})
        session = {"running": True}
        if "port" in record and "nonce" in record:
            session.update(port=record["port"], nonce=record["nonce"])
        answer(session)
    if args == ["--self-check"]:
        answer({"ok": True, "version": version})
    if len(args) == 2 and args[0] == "--startup-entry" and args[1] in ("on", "off"):
        with open(os.path.join(data_dir, "startup-entry"), "w", encoding="utf-8") as f:
            f.write(args[1])
        answer({"startup_entry": args[1]})
    if args == ["--ostrel", "retire"]:
        answer({"installed": False, "retired": False, "version": None})
    answer({"code": "unknown_step", "error": "Unknown step."}, 2)


class Instance:
    def __init__(self, data_dir, version, knobs):
        self.data_dir = data_dir
        self.version = version
        self.knobs = knobs
        self.nonce = knobs.get("nonce") or secrets.token_hex(32)
        self.server = None


def make_handler(instance):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, value=None, raw=None):
            body = raw.encode("utf-8") if raw is not None else json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_request(self, method):
            length = int(self.headers.get("Content-Length") or 0)
            raw_body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            path = self.path[len("/api/"):] if self.path.startswith("/api/") else self.path
            try:
                body = json.loads(raw_body) if raw_body else None
            except ValueError:
                body = raw_body
            log_call(instance.data_dir, {"version": instance.version, "pid": os.getpid(),
                                         "request": method, "path": path, "body": body})
            if self.headers.get("X-Tesmora-Session") != instance.nonce:
                return self.reply(403, {"code": "forbidden", "error": "Wrong session."})
            canned = instance.knobs.get("replies", {}).get(path)
            if canned is not None:
                return self.reply(canned.get("status", 200), canned.get("body"), canned.get("raw"))
            knobs = instance.knobs
            if method == "GET" and path == "health":
                return self.reply(200, {"version": knobs.get("health_version", instance.version),
                                        "busy": knobs.get("busy", False)})
            if method == "POST" and path == "drain":
                safe = False if knobs.get("never_safe") else knobs.get("safe_to_stop", True)
                return self.reply(200, {"safe_to_stop": safe})
            if method == "POST" and path == "quit":
                self.reply(200, {"quitting": not knobs.get("ignore_quit", False)})
                if not knobs.get("ignore_quit", False):
                    threading.Thread(target=instance.server.shutdown, daemon=True).start()
                return None
            if method == "GET" and path.split("?")[0] == "state":
                return self.reply(200, {"version": instance.version, "path": path})
            if method == "POST":
                return self.reply(200, {"action": path, "body": body})
            return self.reply(404, {"code": "not_found", "error": "No such request."})

        def do_GET(self):
            self.handle_request("GET")

        def do_POST(self):
            self.handle_request("POST")

    return Handler


def run_background(data_dir, version, knobs):
    if knobs.get("ignore_sigterm"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if knobs.get("child_ignores_sigterm"):
        fork_sleeper(ignore_sigterm=True)
    if knobs.get("setsid_grandchild"):
        fork_setsid_grandchild()
    if knobs.get("trigger"):
        fork_trigger_child(data_dir, knobs["trigger"])
    if knobs.get("escapees"):
        start_escapees(data_dir)
    if knobs.get("hang_handshake"):
        sleep_forever()
    lock_fd = os.open(os.path.join(data_dir, "instance.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit(0)  # another instance runs for this data folder
    record_path = os.path.join(data_dir, "instance.json")
    write_record(record_path, {"pid": os.getpid(), "version": version})
    time.sleep(knobs.get("listen_delay", 0))
    instance = Instance(data_dir, version, knobs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", knobs.get("port", 0)), make_handler(instance))
    server.daemon_threads = True
    instance.server = server
    record = {"pid": os.getpid(), "port": server.server_address[1], "nonce": instance.nonce, "version": version}
    write_record(record_path, record)
    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        os.unlink(record_path)
        server.server_close()


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--data-dir":
        answer({"code": "usage", "error": "Usage: --data-dir <folder> <step>"}, 2)
    data_dir, step = args[1], args[2:]
    os.makedirs(data_dir, exist_ok=True)
    version = release_version()
    log_call(data_dir, {"version": version, "pid": os.getpid(), "argv": args, "fds": inherited_descriptors(),
                        "module": sys.modules["__main__"].__spec__.name})
    knobs = load_knobs(data_dir, version)
    if step == ["--background"]:
        run_background(data_dir, version, knobs)
        return
    run_step(data_dir, version, knobs, step)
