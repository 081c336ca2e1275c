#!/usr/bin/env bash
# Library backup and restore of about 1 GB of media (100 recordings of ~10 MB, one story each),
# timed beside `tar -c` / `tar -x` of the same uploads folder in the same run, with the server's
# peak memory (VmHWM from /proc) after each step.
#
# Usage: bench/backup_restore.sh [path/to/quillet-server] [recordings, default 100] [MB each, default 10]
# Needs curl, python3 and tar (installed by scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
count=${2:-100}
mb=${3:-10}
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
since() { python3 -c "print(f'{$(now) - $1:.2f}')"; }
kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# Starts a server on DATA_DIR $1; sets $port and $pid.
start_server() {
  port=$(free_port)
  SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$port" DATA_DIR="$1" PUBLIC_DIR="$here/../resources/public" \
    "$bin" </dev/null >>"$work/server.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.05; done
}

start_server "$work/a"
a_port=$port a_pid=$pid
python3 - "$a_port" "$count" "$mb" <<'PY'
import json, os, struct, sys, urllib.request
port, count, mb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
base = f"http://127.0.0.1:{port}"
for i in range(count):
    data = os.urandom(mb * 1024 * 1024)
    wav = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", len(data)) + data
    boundary = "benchboundary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\nContent-Type: audio/wav\r\n\r\n").encode() + wav + f"\r\n--{boundary}--\r\n".encode()
    req = urllib.request.Request(base + "/api/admin/upload", body, {"Content-Type": f"multipart/form-data; boundary={boundary}"})
    url = json.load(urllib.request.urlopen(req))["url"]
    story = {"status": "draft", "storyName": f"Story {i}", "chapters": [{"key": "chapter1", "label": "One", "required": True}],
             "recordings": {"chapter1": {"url": url, "transcript": "<p>Words.</p>", "photos": []}}}
    req = urllib.request.Request(base + "/api/admin/stories", json.dumps(story).encode(), {"Content-Type": "application/json"})
    urllib.request.urlopen(req).read()
PY
echo "library: $count stories, $(du -sm "$work/a/uploads" | cut -f1) MB of media"
echo "server A before backup: VmRSS $(kb "$a_pid" VmRSS) kB, VmHWM $(kb "$a_pid" VmHWM) kB"

t=$(now)
curl -sf -o "$work/backup.tar" "http://127.0.0.1:$a_port/api/admin/backup"
echo "backup (GET /api/admin/backup): $(since "$t") s, $(du -m "$work/backup.tar" | cut -f1) MB; server VmHWM $(kb "$a_pid" VmHWM) kB"
t=$(now)
tar -cf "$work/plain.tar" -C "$work/a" uploads
echo "tar -c of the same uploads:     $(since "$t") s"

start_server "$work/b"
echo "server B before restore: VmRSS $(kb "$pid" VmRSS) kB"
t=$(now)
id=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "http://127.0.0.1:$port/api/admin/restore" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
split -b 4M -d -a 5 "$work/backup.tar" "$work/part-"
i=0
for part in "$work"/part-*; do
  curl -sf -o /dev/null -X POST -H 'Content-Type: application/octet-stream' --data-binary "@$part" \
    "http://127.0.0.1:$port/api/admin/restore/$id/parts/$i"
  i=$((i + 1))
done
sent=$(since "$t")
report=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "http://127.0.0.1:$port/api/admin/restore/$id/finish")
echo "restore: $(since "$t") s (sending $i parts: $sent s); $report; server VmHWM $(kb "$pid" VmHWM) kB"
mkdir -p "$work/x"
t=$(now)
tar -xf "$work/plain.tar" -C "$work/x"
echo "tar -x of the same uploads:     $(since "$t") s"
