#!/usr/bin/env bash
# A story, its page and its media at the front server's pace: a multi-user server with 1,000
# published stories (one with a 4 MB recording), measured with wrk -t4 at 16 and 200 connections
# beside nginx (four workers) serving the same bytes from files. For this build and (optionally)
# an older one, in alternating rounds on copies of one data folder; then the median req/s of each
# row and its ratio to nginx.
#
# Rows: GET /api/stories (the cached list), GET /api/stories/{id}, story.html, and 64 KB Range
# requests of the recording (each request a random 64 KB window, as a player seeking).
#
# Usage: bench/story_pace.sh [quillet-server] [older quillet-server] [wrk seconds, default 8]
#        [rounds, default 3]
# Needs wrk, nginx-light, curl and python3 (QUILLET_BENCH=1 bash scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
older="${2:-}"
seconds=${3:-8}
rounds=${4:-3}
source "$here/lib/server.sh"
need_tools wrk nginx curl python3

work="$(mktemp -d)"
mkdir -p "$work/www/uploads"
chmod 755 "$work"  # nginx's workers read the files as an unprivileged user
trap stop_all EXIT
multi=(SINGLE_USER_MODE=false QUILLET_ADMINS=teller)

# Registers "teller" and creates 1,000 published stories over one kept-alive connection; the
# first one holds a 4 MB recording. Sets story_id and media_url.
seed() {
  local jar="$work/jar"
  curl -s --fail -c "$jar" -H "Content-Type: application/json" \
    -d '{"username":"teller","password":"a long bench password"}' "$base/api/register" >/dev/null
  python3 -c '
import os, struct, sys
data = os.urandom(4 * 1024 * 1024)
head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", len(data))
sys.stdout.buffer.write(head + data)' >"$work/take.wav"
  media_url=$(curl -s --fail -b "$jar" -F "file=@$work/take.wav;type=audio/wav" \
    "$base/api/admin/upload" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])')
  python3 - "$base" "$media_url" "$jar" >"$work/seed.curl" <<'EOF'
import json, sys
base, media, jar = sys.argv[1], sys.argv[2], sys.argv[3]
for i in range(1, 1001):
    body = {"status": "published", "userName": f"Teller {i}", "storyName": f"Story number {i}",
            "place": f"Place {i % 50}", "category": f"Category {i % 12}",
            "summary": f"A summary of story {i}, a few words long.", "startDate": "1990",
            "endDate": "ongoing", "chapters": [{"key": "chapter1", "label": "Chapter 1"}],
            "recordings": {"chapter1": {"url": media if i == 1 else None,
                                        "transcript": "<p>Some text of the first chapter.</p>" * 8,
                                        "includeAudio": i == 1, "includeTranscript": True,
                                        "photos": []}}}
    if i > 1:
        print("next")
    print(f'url = "{base}/api/admin/stories"\nrequest = "POST"\noutput = "/dev/null"')
    print('header = "Content-Type: application/json"')
    print(f'cookie = "{jar}"\nfail')  # each entry after "next" starts without options
    print("data = " + json.dumps(json.dumps(body)))
EOF
  curl -s --config "$work/seed.curl"
  story_id=$(curl -s "$base/api/stories" | python3 -c '
import json, sys
print(next(s["id"] for s in json.load(sys.stdin) if s["storyName"] == "Story number 1"))')
}

# nginx with four workers serving $work/www (the bytes the server answered, saved as files).
start_nginx4() {
  start_nginx
  kill "$(cat "$work/nginx.pid")"
  while [[ -f "$work/nginx.pid" ]]; do sleep 0.05; done
  sed -i 's/^worker_processes 1;/worker_processes 4;/' "$work/nginx.conf"
  nginx -c "$work/nginx.conf" -p "$work/nginx"
}

# A wrk script asking for a random 64 KB window of a 4 MB file.
cat >"$work/range.lua" <<'EOF'
math.randomseed(os.time())
request = function()
  local first = math.random(0, 63) * 65536
  return wrk.format("GET", nil, {["Range"] = "bytes=" .. first .. "-" .. (first + 65535)})
end
EOF

# Prints "p99 req/s" of wrk against $2 with $3 connections and keeps "label|p99|req/s" for the
# medians; further arguments go to wrk.
run() {  # label url connections [wrk arguments...]
  wrk -t4 -c"$3" -d"${seconds}s" --timeout 10s --latency "${@:4}" "$2" >"$work/wrk.txt" 2>&1 || true
  local p99 rps errors
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  errors=$(grep -E "Socket errors|Non-2xx" "$work/wrk.txt" | tr -s ' ' || true)
  printf '%-44s p99 %-9s %10s req/s %s\n' "$1" "${p99:--}" "${rps:--}" "$errors"
  echo "$1|${p99:--}|${rps:-0}" >>"$work/results.txt"
}

rows() {  # label base list-path story-path page-path media-path
  local c
  for c in 16 200; do
    run "$1 list c$c" "$2$3" "$c"
    run "$1 story c$c" "$2$4" "$c"
    run "$1 story.html c$c" "$2$5" "$c"
  done
  run "$1 media 64K range c200" "$2$6" 200 -s "$work/range.lua"
}

start_server "$bin" "$work/seeded" "${multi[@]}"
seed
curl -s --fail "$base/api/stories" -o "$work/www/stories.json"
curl -s --fail "$base/api/stories/$story_id" -o "$work/www/story.json"
curl -s --fail "$base/story.html" -o "$work/www/story.html"
cp "$work/seeded/uploads/${media_url##*/}" "$work/www/uploads/"
stop_server
echo "1,000 stories: list $(stat -c %s "$work/www/stories.json") B, story $(stat -c %s \
  "$work/www/story.json") B, story.html $(stat -c %s "$work/www/story.html") B, recording 4 MB"
start_nginx4
nginx_base="http://127.0.0.1:$nginx_port"

builds=("$bin")
[[ -z "$older" ]] || builds+=("$(realpath "$older")")
for ((round = 1; round <= rounds; round++)); do
  echo "-- round $round (load $(cut -d' ' -f1-3 /proc/loadavg))"
  rows nginx "$nginx_base" /stories.json /story.json /story.html "/uploads/${media_url##*/}"
  for build in "${builds[@]}"; do
    label=this
    [[ "$build" == "$bin" ]] || label=older
    rm -rf "$work/data" && cp -a "$work/seeded" "$work/data"
    start_server "$build" "$work/data" "${multi[@]}"
    curl -s "$base/api/stories" >/dev/null
    rows "$label" "$base" /api/stories "/api/stories/$story_id" /story.html "$media_url"
    stop_server
  done
done

echo "-- medians of $rounds rounds (req/s, ratio to nginx; p99 of each run)"
python3 - "$work/results.txt" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, p99, rps = line.rstrip("\n").split("|")
    rows.setdefault(label, []).append((p99, float(rps)))
med = {label: statistics.median(r for _, r in runs) for label, runs in rows.items()}
for label, runs in rows.items():
    who, what = label.split(" ", 1)
    anchor = med.get("nginx " + what)
    ratio = f"{med[label] / anchor:5.2f}x nginx" if anchor and who != "nginx" else ""
    print(f"{label:44s} {med[label]:10.0f} req/s {ratio:14s} p99: {' '.join(p for p, _ in runs)}")
EOF
