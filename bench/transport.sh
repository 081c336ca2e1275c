#!/usr/bin/env bash
# The HTTP layer under load, in one run: for this build and (optionally) an older one, on copies
# of one data folder of 1,000 published stories, wrk's latency and req/s for the public and full
# story lists and the public settings, beside nginx serving the same bytes from files (three
# alternating rounds, then the median of each); then the p99 of GET /api/settings from a normal client while 200 slow connections are held open
# (bench/slow_clients.py: half trickle a header line every 2 s, half send nothing).
#
# Usage: bench/transport.sh [quillet-server] [older quillet-server] [wrk seconds, default 10]
# Needs wrk, nginx-light, curl and python3 (QUILLET_BENCH=1 bash scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
older="${2:-}"
seconds=${3:-10}
source "$here/lib/server.sh"
need_tools wrk nginx curl python3

work="$(mktemp -d)"
mkdir -p "$work/www"
chmod 755 "$work"  # nginx's worker reads the files as an unprivileged user
server_pid= slow_pid=
cleanup() {
  [[ -n "$slow_pid" ]] && kill "$slow_pid" 2>/dev/null
  stop_all
}
trap cleanup EXIT

# Creates 1,000 published stories through the API over one kept-alive connection.
seed() {
  python3 - "$base" >"$work/seed.curl" <<'EOF'
import json, sys
base = sys.argv[1]
for i in range(1, 1001):
    body = {"status": "published", "userName": f"Teller {i}", "storyName": f"Story number {i}",
            "place": f"Place {i % 50}", "category": f"Category {i % 12}",
            "summary": f"A summary of story {i}, a few words long.", "startDate": "1990",
            "endDate": "ongoing", "chapters": [{"key": "chapter1", "label": "Chapter 1"}],
            "recordings": {"chapter1": {"url": None, "transcript": "<p>Some text.</p>",
                                        "includeAudio": False, "includeTranscript": True,
                                        "photos": []}}}
    if i > 1:
        print("next")
    print(f'url = "{base}/api/admin/stories"\nrequest = "POST"\noutput = "/dev/null"')
    print('header = "Content-Type: application/json"')
    print("data = " + json.dumps(json.dumps(body)))
EOF
  curl -s --fail --config "$work/seed.curl"
}

# Prints "p50 p99 req/s" of wrk --latency against $1 with $2 connections (and any errors), and
# keeps "label|p99|req/s" in results.txt when a label $3 is given.
latency() {
  wrk -t2 -c"$2" -d"${seconds}s" --timeout 10s --latency "$1" >"$work/wrk.txt" 2>&1 || true
  local p50 p99 rps errors
  p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  errors=$(grep -E "Socket errors|Non-2xx" "$work/wrk.txt" | tr -s ' ' || true)
  printf 'p50 %-9s p99 %-9s %10s req/s %s' "${p50:--}" "${p99:--}" "${rps:--}" "$errors"
  [[ -z "${3:-}" ]] || echo "$3|${p99:--}|${rps:-0}" >>"$work/results.txt"
}

row() {  # label url connections
  printf '%-40s %s\n' "$1" "$(latency "$2" "$3" "$1")"
}

lists() {  # label
  row "$1 GET /api/stories" "$base/api/stories" 16
  row "$1 GET /api/admin/stories" "$base/api/admin/stories" 16
  row "$1 GET /api/settings" "$base/api/settings" 16
}

slow() {  # label
  python3 "$here/slow_clients.py" "$port" 200 &
  slow_pid=$!
  sleep 3
  row "$1 /api/settings, 200 slow held" "$base/api/settings" 4
  kill "$slow_pid"
  wait "$slow_pid" 2>/dev/null || true
  slow_pid=
}

start_server "$bin" "$work/seeded"
seed
for path in stories admin/stories settings; do
  curl -s "$base/api/$path" -o "$work/www/${path//\//-}.json"
done
stop_server
echo "1,000 stories: public list $(stat -c %s "$work/www/stories.json") bytes," \
  "full list $(stat -c %s "$work/www/admin-stories.json") bytes"

start_nginx
nginx_base="http://127.0.0.1:$nginx_port"
builds=("$bin")
[[ -z "$older" ]] || builds+=("$(realpath "$older")")
for round in 1 2 3; do
  echo "-- round $round"
  row "nginx (file) GET stories.json" "$nginx_base/stories.json" 16
  row "nginx (file) GET admin-stories.json" "$nginx_base/admin-stories.json" 16
  row "nginx (file) GET settings.json" "$nginx_base/settings.json" 16
  for build in "${builds[@]}"; do
    label=this
    [[ "$build" == "$bin" ]] || label=older
    rm -rf "$work/data" && cp -a "$work/seeded" "$work/data"
    start_server "$build" "$work/data"
    curl -s "$base/api/stories" >/dev/null  # the list cache is warm for both builds
    lists "$label"
    [[ $round != 3 ]] || slow "$label"
    stop_server
  done
done

echo "-- medians of the three rounds (req/s; p99 of each run)"
python3 - "$work/results.txt" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, p99, rps = line.rstrip("\n").split("|")
    rows.setdefault(label, []).append((p99, float(rps)))
for label, runs in rows.items():
    rps = statistics.median(r for _, r in runs)
    print(f"{label:40s} req/s {rps:10.0f}   p99: {' '.join(p for p, _ in runs)}")
EOF
