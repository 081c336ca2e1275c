#!/usr/bin/env python3
"""Sends raw framing cases to a loopback HTTP server and prints, for each, how many answers came
back, the first status and whether the server closed the connection. A second answer to a case
that smuggles a request in its body means the smuggled request ran.

Usage: framing_probe.py PORT [PATH, default /api/settings]
"""
import socket
import sys
import time

port = int(sys.argv[1])
path = sys.argv[2] if len(sys.argv) > 2 else "/api/settings"
smuggled = b"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
host = b"Host: 127.0.0.1:%d\r\n" % port


def post(headers: bytes, body: bytes) -> bytes:
    return b"POST " + path.encode() + b" HTTP/1.1\r\n" + host + headers + b"\r\n" + body


CASES = [
    ("two Content-Length headers",
     post(b"Content-Length: %d\r\nContent-Length: 0\r\n" % len(smuggled), smuggled)),
    ("Content-Length with chunked",
     post(b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % (5 + len(smuggled)),
          b"0\r\n\r\n" + smuggled)),
    ("chunked, then identity",
     post(b"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", b"0\r\n\r\n" + smuggled)),
    ("two Host headers", b"GET " + path.encode() + b" HTTP/1.1\r\n" + host + host + b"\r\n"),
    ("two pipelined GETs", (b"GET " + path.encode() + b" HTTP/1.1\r\n" + host + b"\r\n") * 2),
    ("a 100 KB header", b"GET " + path.encode() + b" HTTP/1.1\r\n" + host +
     b"X-Big: " + b"a" * 100_000 + b"\r\n\r\n"),
]


def run(data: bytes):
    s = socket.create_connection(("127.0.0.1", port), timeout=3)
    try:
        s.sendall(data)
    except OSError:
        pass
    got, closed, end = b"", False, time.time() + 3
    while time.time() < end:
        try:
            piece = s.recv(65536)
        except socket.timeout:
            break
        except OSError:
            closed = True
            break
        if not piece:
            closed = True
            break
        got += piece
    s.close()
    answers = got.count(b"HTTP/1.1 ") + got.count(b"HTTP/1.0 ")
    first = got.split(b"\r\n", 1)[0].decode(errors="replace")[9:12] if got else "-"
    return answers, first, closed


print(f"{'case':32s} {'answers':>7s} {'status':>6s}  closed")
for name, data in CASES:
    answers, first, closed = run(data)
    print(f"{name:32s} {answers:7d} {first:>6s}  {'yes' if closed else 'no'}")
