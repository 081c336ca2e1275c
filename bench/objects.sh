#!/usr/bin/env bash
# Media kept as local files beside media kept in an S3 store (a one-node Ceph with radosgw on
# loopback, started here): for each, a 300 MB recording's upload and its story's HTML export (time
# and the server's peak memory above idle, VmHWM reset through clear_refs), a take's 96 KB part
# (latency over 200 parts, one after another), and 64 KB ranges of the recording read through
# nginx by 200 connections (wrk: requests/s and p99).
#
# Usage: bench/objects.sh [quillet-server] [MB, 300] [wrk seconds, 10]
# Needs sox, curl, python3, wrk, nginx and ceph-mon/ceph-osd/radosgw (QUILLET_BENCH=1
# bash scripts/install-deps.sh); run as root (Ceph's daemons and clear_refs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
mb=${2:-300}
seconds=${3:-10}
source "$here/lib/server.sh"
need_tools sox curl python3 wrk nginx ceph-mon radosgw
work="$(mktemp -d)"
server_pid=
ceph="$here/../server/tests/support/ceph_cluster.sh"
finish() {
  bash "$ceph" stop "$work/ceph" || true
  stop_all
}
trap finish EXIT

kb() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$server_pid/status"; }
reset_peak() { sleep 0.3; idle=$(kb VmRSS); echo 5 >"/proc/$server_pid/clear_refs"; }
peak_mb() { echo $((($(kb VmHWM) - idle) / 1024)); }

make_recording() {
  sox -n -r 16000 -c 1 -b 16 "$work/long.wav" synth $((mb * 1024 * 1024 / 32000)) whitenoise
}

story_json() {  # recording url
  python3 - "$1" <<'EOF'
import json, sys
print(json.dumps({"status": "published", "userName": "Ana", "storyName": "Long story",
  "place": "Porto", "category": "Family", "summary": "", "startDate": "1990", "endDate": "",
  "chapters": [{"key": "chapter1", "label": "Part 1", "required": True}],
  "recordings": {"chapter1": {"url": sys.argv[1], "transcript": "<p>Words.</p>", "photos": [],
                              "includeAudio": True, "includeTranscript": True}}}))
EOF
}

# Median and p99 of 200 parts of 96 KB sent one after another to a new WAV take, in ms.
take_parts() {
  python3 - "$port" <<'EOF'
import http.client, json, os, sys, time
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("POST", "/api/admin/takes", json.dumps({"format": "wav", "sampleRate": 16000}),
          {"Content-Type": "application/json"})
take = json.loads(c.getresponse().read())["id"]
part, times = os.urandom(96000), []
for i in range(200):
    t = time.perf_counter()
    c.request("POST", f"/api/admin/takes/{take}/chunks/{i}", part,
              {"Content-Type": "application/octet-stream"})
    r = c.getresponse(); r.read()
    assert r.status == 200, r.status
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(f"median {times[100]:.1f} ms, p99 {times[197]:.1f} ms")
EOF
}

start_proxy() {
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  upstream quillet { server 127.0.0.1:$port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / { proxy_pass http://quillet; proxy_http_version 1.1; proxy_set_header Connection "";
                 proxy_buffering off; }
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work/nginx"
}

ranged_reads() {  # url
  start_proxy
  local offset=$((mb * 1024 * 1024 / 2))
  wrk -t4 -c200 -d"${seconds}s" --latency -H "Range: bytes=$offset-$((offset + 65535))" \
    "http://127.0.0.1:$nginx_port$1" >"$work/wrk.txt"
  kill "$(cat "$work/nginx.pid")"
  rm -f "$work/nginx.pid"
  printf '%s req/s, p99 %s\n' "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")" \
    "$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
}

run() {  # label [NAME=VALUE...]
  local label=$1
  shift
  rm -rf "$work/data"
  start_server "$bin" "$work/data" QUILLET_MAX_UPLOAD_MB=$((mb + 50)) "$@"
  reset_peak
  local took url id
  took=$(curl -sf -o "$work/upload.json" -w '%{time_total}' \
    -F "file=@$work/long.wav;filename=long.wav;type=audio/wav" "$base/api/admin/upload")
  echo "$label: upload of $mb MB: $took s, peak $(peak_mb) MB above idle"
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$work/upload.json")
  id=$(story_json "$url" | curl -sf -H 'Content-Type: application/json' --data-binary @- \
    "$base/api/admin/stories" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  reset_peak
  took=$(curl -sf -o "$work/export.html" -w '%{time_total}' "$base/api/admin/stories/$id/export/html")
  echo "$label: HTML export ($(($(stat -c %s "$work/export.html") / 1048576)) MB): $took s, peak $(peak_mb) MB above idle"
  echo "$label: take part of 96 KB: $(take_parts)"
  echo "$label: 64 KB ranges through nginx, 200 connections, ${seconds} s: $(ranged_reads "$url")"
  stop_server
}

make_recording
run "local files"
bash "$ceph" start "$work/ceph"
mapfile -t s3 <"$work/ceph/s3.env"
run "S3 (Ceph radosgw)" "${s3[@]}"
