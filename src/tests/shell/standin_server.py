#!/usr/bin/env python3
"""Stand-in for quillet-server in the shell tests: records its environment and each start, prints a
line on each output stream, serves the scenario's pages, appends what the pages report to
reports.jsonl, answers /step with the content of the file "step" (the test's cue to a page),
serves the page runtime (common.js) from STANDIN_PUBLIC, answers story exports (the export of story
"cut" breaks off: the process serving it is killed mid-stream; story "missing" is not found), and ends with status 3 on /die."""
import json
import os
import re
import signal
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

RECORD = Path(os.environ["STANDIN_DIR"])
PAGES = Path(os.environ["STANDIN_PAGES"])
EXPORT = re.compile(r"^/api/admin/stories/([^/]+)/export/(html|pdf)$")
EXPORT_SIZE = 3 * 1024 * 1024


def export_bytes(size):
    """The export body: a fixed pattern the test can check byte for byte."""
    return bytes(i * 7 % 256 for i in range(256)) * (size // 256)


NINE = ["SINGLE_USER_MODE", "HOST", "PORT", "DATA_DIR", "PUBLIC_DIR", "NODE_MODULES_DIR",
        "WHISPER_BIN", "WHISPER_MODEL", "FFMPEG_BIN"]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="text/html", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_export(self, story):
        if story == "missing":
            self.send(404, b'{"error": "Story not found."}', "application/json")
            return
        if story != "cut":
            self.send(200, export_bytes(EXPORT_SIZE), "text/html",
                      [("Content-Disposition", "attachment")])
            return
        child = os.fork()
        if child == 0:  # the child serves a part of the export, then is killed
            self.send_response(200)
            self.send_header("Content-Length", str(8 * EXPORT_SIZE))
            self.end_headers()
            self.wfile.write(export_bytes(EXPORT_SIZE))
            self.wfile.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        os.waitpid(child, 0)  # the connection ends only once the part has gone out
        self.close_connection = True

    def do_GET(self):
        path = self.path.split("?")[0]
        export = EXPORT.match(path)
        if export:
            self.send_export(export.group(1))
            return
        if path == "/common.js":
            self.send(200, (Path(os.environ["STANDIN_PUBLIC"]) / "common.js").read_bytes(),
                      "text/javascript")
            return
        if path.startswith("/dl/"):  # /dl/<id>/export/<format>: an attachment
            self.send(200, b"export bytes", "application/octet-stream",
                      [("Content-Disposition", "attachment")])
            return
        if path == "/step":
            step = RECORD / "step"
            self.send(200, step.read_bytes() if step.is_file() else b"", "text/plain")
            return
        if path == "/die":
            os._exit(3)
        name = os.environ.get("STANDIN_SCENARIO", "blank") + ".html" if path == "/index.html" \
            else path.lstrip("/")
        page = PAGES / name
        if "/" in name or not page.is_file():
            self.send(404, b"not found")
            return
        self.send(200, page.read_bytes())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/report":
            with open(RECORD / "reports.jsonl", "ab") as out:
                out.write(body.replace(b"\n", b" ") + b"\n")
        self.send(204, b"")


def main():
    RECORD.mkdir(parents=True, exist_ok=True)
    (RECORD / "env.json").write_text(json.dumps(
        {"env": {k: os.environ.get(k) for k in NINE}, "pid": os.getpid(), }))
    with open(RECORD / "starts.txt", "a") as starts:
        starts.write(f"{os.getpid()}\n")
    print("standin stdout line", flush=True)
    print("standin stderr line", file=sys.stderr, flush=True)
    if os.environ.get("STANDIN_REFUSE") == "1":  # as the real server on a folder in use
        print("quillet-server: the data folder " + os.environ["DATA_DIR"] + " is in use by another "
              "quillet-server (process 1); only one server may use a data folder at a time",
              file=sys.stderr, flush=True)
        sys.exit(1)
    if os.environ.get("STANDIN_NEVER_LISTEN") == "1":
        time.sleep(3600)
    server = ThreadingHTTPServer((os.environ["HOST"], int(os.environ["PORT"])), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
