#!/usr/bin/env bash
# Library backup and restore of about 1 GB of media (100 recordings of ~10 MB, one story each),
# timed beside `tar -c` and `tar -x` with an fsync per file of the same uploads folder in the same
# run (each the best of three), with the server's peak memory (VmHWM from /proc) after each step:
#   - backup: prepared then downloaded as the settings page does, and in one GET; beside them the
#     same client fetching an archive of the same size as a plain file (sent by sendfile), which
#     is what writing 1 GB from a socket to disk costs the client alone;
#   - restore: from the settings page in Chromium (parts in flight together), and with curl
#     sending one part after another.
#
# Usage: bench/backup_restore.sh [path/to/quillet-server] [recordings, default 100] [MB each, default 10]
# Needs curl, python3, tar, node with the browser test packages and Debian's chromium
# (scripts/install-deps.sh; resources/tests: npm ci).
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

# Runs "$@" three times; prints the best time in seconds.
best_of_3() {
  local b="" t s
  for _ in 1 2 3; do
    t=$(now)
    "$@"
    s=$(since "$t")
    b=$(python3 -c "print(min(float('$s'), float('${b:-1e9}')))")
  done
  printf '%.2f' "$b"
}

backup_prepared() {
  local id
  id=$(curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "http://127.0.0.1:$a_port/api/admin/backup" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  rm -f "$work/backup.tar"
  curl -sf -o "$work/backup.tar" "http://127.0.0.1:$a_port/api/admin/backup/$id"
}
backup_direct() { rm -f "$work/backup.tar"; curl -sf -o "$work/backup.tar" "http://127.0.0.1:$a_port/api/admin/backup"; }
plain_file() { rm -f "$work/copy.tar"; curl -sf -o "$work/copy.tar" "http://127.0.0.1:$f_port/backup.tar"; }
tar_c() { rm -f "$work/plain.tar"; tar -cf "$work/plain.tar" -C "$work/a" uploads; }

echo "backup, prepared then downloaded (the page's way): $(best_of_3 backup_prepared) s, $(du -m "$work/backup.tar" | cut -f1) MB"
echo "backup, one GET:                                   $(best_of_3 backup_direct) s; server VmHWM $(kb "$a_pid" VmHWM) kB"
echo "tar -c of the same uploads:                        $(best_of_3 tar_c) s"
mkdir -p "$work/plain" && ln "$work/backup.tar" "$work/plain/backup.tar"
f_port=$(free_port)
SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$f_port" DATA_DIR="$work/f" PUBLIC_DIR="$work/plain" \
  "$bin" </dev/null >>"$work/server.log" 2>&1 &
pids+=("$!")
until (exec 3<>"/dev/tcp/127.0.0.1/$f_port") 2>/dev/null; do sleep 0.05; done
echo "curl of a plain file of that size (the client alone): $(best_of_3 plain_file) s"
rm -f "$work/copy.tar"

tar_x() {
  rm -rf "$work/x" && mkdir -p "$work/x"
  tar -xf "$work/plain.tar" -C "$work/x"
  find "$work/x" -type f -exec sync {} +
}
echo "tar -x of the same uploads, fsync per file:        $(best_of_3 tar_x) s"
rm -rf "$work/x"

for run in 1 2 3; do
  start_server "$work/page-$run"
  echo "restore from the settings page in Chromium (run $run): $(node "$here/backup_restore_page.js" "$port" "$work/backup.tar"); server VmHWM $(kb "$pid" VmHWM) kB"
  kill -9 "$pid"
  rm -rf "$work/page-$run"
done

start_server "$work/b"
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
echo "restore with curl, one part after another: $(since "$t") s (sending $i parts: $sent s); $report; server VmHWM $(kb "$pid" VmHWM) kB"
