#!/usr/bin/env bash
# The transport choice, tried on each candidate in one run: framing cases (transport_candidates/
# framing_probe.py) and a normal client's GET p99 while 200 slow connections are held open
# (slow_clients.py), against this build's server, an older build on cpp-httplib (optional), and a
# minimal GNU libmicrohttpd server (transport_candidates/mhd_probe.c, built here).
#
# Usage: bench/transport_candidates.sh [quillet-server] [older quillet-server on httplib]
# Needs wrk, python3, gcc and libmicrohttpd-dev (QUILLET_BENCH=1 bash scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
older="${2:-}"
work="$(mktemp -d)"
server_pid= slow_pid=
cleanup() {
  [[ -n "$slow_pid" ]] && kill "$slow_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill -9 "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -o "$work/mhd_probe" "$here/transport_candidates/mhd_probe.c" -lmicrohttpd
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start() {  # label command...
  label=$1
  shift
  port=$(free_port)
  PORT="$port" SINGLE_USER_MODE=true HOST=127.0.0.1 DATA_DIR="$work/data-$label" \
    PUBLIC_DIR="$here/../resources/public" "$@" "$port" </dev/null >"$work/$label.log" 2>&1 &
  server_pid=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.05; done
}

stop() {
  kill -9 "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

slow_p99() {
  python3 "$here/slow_clients.py" "$port" 200 &
  slow_pid=$!
  sleep 3
  wrk -t1 -c4 -d5s --timeout 10s --latency "http://127.0.0.1:$port/api/settings" >"$work/wrk.txt" 2>&1 || true
  kill "$slow_pid"
  wait "$slow_pid" 2>/dev/null || true
  slow_pid=
  local p99 rps
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  echo "GET /api/settings with 200 slow connections held: p99 ${p99:-none}, ${rps:-0} req/s"
}

try() {  # label command...
  echo "== $1"
  start "$@"
  python3 "$here/transport_candidates/framing_probe.py" "$port"
  slow_p99
  stop
}

try this "$bin"
[[ -z "$older" ]] || try older-httplib "$(realpath "$older")"
try libmicrohttpd "$work/mhd_probe"
