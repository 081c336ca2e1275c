#!/usr/bin/env bash
# Story list latency: GET /api/stories and GET /api/admin/stories at 1,000 and 10,000 published
# stories (the first 1,000 created through the API, the rest copied from them with sqlite3, since
# each API save waits for its fsync), measured with wrk on loopback side by side with nginx serving
# the same JSON bytes from a file in the same run.
#
# Usage: bench/server_lists.sh [path/to/quillet-server] [wrk seconds, default 5]
# Needs wrk, nginx-light and sqlite3 (QUILLET_BENCH=1 bash scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
seconds=${2:-5}
source "$here/lib/server.sh"
need_tools wrk nginx curl sqlite3

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's worker reads the JSON files as an unprivileged user
trap stop_all EXIT
start_server "$bin" "$work/data"
start_nginx

# Creates stories number $1 .. $2 with one curl process (kept-alive connection).
seed() {
  local from=$1 to=$2 i
  for ((i = from; i <= to; i++)); do
    printf 'url = "http://127.0.0.1:%s/api/admin/stories"\nrequest = "POST"\nheader = "Content-Type: application/json"\noutput = "/dev/null"\n' "$port"
    printf 'data = "{\\"status\\":\\"published\\",\\"userName\\":\\"Teller %d\\",\\"storyName\\":\\"Story number %d\\",\\"place\\":\\"Place %d\\",\\"category\\":\\"Category %d\\",\\"summary\\":\\"A summary of story %d, a few words long.\\",\\"startDate\\":\\"%02d/19%02d\\",\\"endDate\\":\\"ongoing\\",\\"chapters\\":[{\\"key\\":\\"chapter1\\",\\"label\\":\\"Chapter 1\\",\\"required\\":true}],\\"recordings\\":{\\"chapter1\\":{\\"url\\":null,\\"transcript\\":\\"<p>Some text of the first chapter.</p>\\",\\"includeAudio\\":false,\\"includeTranscript\\":true,\\"photos\\":[]}}}"\nnext\n' \
      "$i" "$i" $((i % 50)) $((i % 12)) "$i" $((i % 12 + 1)) $((i % 100))
  done | head -n -1 >"$work/seed.curl"  # no "next" after the last entry
  curl -s --fail --config "$work/seed.curl"
}

# Copies the stored stories $1 times under new ids, straight into the database.
copy_stories() {
  sqlite3 -cmd ".timeout 5000" "$work/data/quillet.db" "
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < $1)
    INSERT INTO stories (id, owner_name, status, story_name, user_name, place, category,
                         start_date, published_at, updated_at, created_at, doc)
    SELECT lower(hex(randomblob(16))), owner_name, status, story_name || ' (' || k || ')',
           user_name, place, category, start_date, published_at, updated_at, created_at, doc
    FROM stories, n;"
}

# Prints "p50 p99" of wrk --latency against $1; further arguments go to wrk (-H ...).
latency() {
  wrk -t2 -c16 -d"${seconds}s" --latency "${@:2}" "$1" >"$work/wrk.txt"
  if grep -q "Non-2xx" "$work/wrk.txt"; then echo "non-2xx answers from $1" >&2; exit 1; fi
  local p50 p99 rps
  p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  echo "p50 $p50  p99 $p99  $rps req/s"
}

# Prints the times of five GET $1 answers, each the first after a save (the list is rebuilt);
# further arguments go to curl (-H ...).
first_after_change() {
  local i times=()
  for i in 1 2 3 4 5; do
    curl -s -o /dev/null -H "Content-Type: application/json" \
      -d '{"status":"draft","storyName":"touch"}' "http://127.0.0.1:$port/api/admin/stories"
    times+=("$(curl -s -o /dev/null -w '%{time_total}' "${@:2}" "$1")")
  done
  echo "${times[*]} s"
}

measure() {
  local count=$1
  curl -s "http://127.0.0.1:$port/api/stories" -o "$work/www/stories.json"
  curl -s "http://127.0.0.1:$port/api/admin/stories" -o "$work/www/admin.json"
  curl -s -H "Accept-Encoding: gzip" "http://127.0.0.1:$port/api/stories" -o "$work/stories.json.gz"
  echo "== $count stories (public list $(stat -c %s "$work/www/stories.json") bytes, $(stat -c %s "$work/stories.json.gz") with gzip; admin list $(stat -c %s "$work/www/admin.json") bytes)"
  echo "GET /api/stories        quillet-server: $(latency "http://127.0.0.1:$port/api/stories")"
  echo "  Accept-Encoding: gzip quillet-server: $(latency "http://127.0.0.1:$port/api/stories" -H "Accept-Encoding: gzip")"
  echo "                        nginx (file):   $(latency "http://127.0.0.1:$nginx_port/stories.json")"
  echo "GET /api/admin/stories  quillet-server: $(latency "http://127.0.0.1:$port/api/admin/stories")"
  echo "                        nginx (file):   $(latency "http://127.0.0.1:$nginx_port/admin.json")"
  echo "first answer after a save: /api/stories $(first_after_change "http://127.0.0.1:$port/api/stories")"
  echo "  Accept-Encoding: gzip             $(first_after_change "http://127.0.0.1:$port/api/stories" -H "Accept-Encoding: gzip")"
}

echo "seeding 1,000 stories through the API..."
seed 1 1000
measure 1000
echo "copying them to 10,000..."
copy_stories 9
measure 10000
