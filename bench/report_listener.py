#!/usr/bin/env python3
"""Benchmark helper: listens on a free loopback port (written to PORT_FILE), and appends
"<epoch ms> <path>" to LOG_FILE for every request, which pages send when they reach a point the
benchmark times. Usage: report_listener.py PORT_FILE LOG_FILE"""
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self):
        stamp = int(time.time() * 1000)
        with open(sys.argv[2], "a") as log:
            log.write(f"{stamp} {self.path}\n")
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    do_GET = answer
    do_POST = answer


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
