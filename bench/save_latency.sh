#!/usr/bin/env bash
# Save latency on each engine: one multi-user server on SQLite (DATA_DIR) and one on PostgreSQL
# (a throwaway cluster from server/tests/support/pg_cluster.sh, fsync off as in the tests; a
# production cluster with fsync on costs more per commit), the same story PUT N times by one
# client in turn, then by 8 clients at once (wrk). Prints p50/p99 per engine.
#   bench/save_latency.sh [N=400]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/binaries/quillet-server
n=${1:-400}
work=$(mktemp -d /tmp/quillet-save-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$root/server/tests/support/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts a server with extra environment "$@"; prints its port.
start_server() {
  local port dir
  port=$(free_port)
  dir=$(mktemp -d "$work/data-XXXX")
  env DATA_DIR="$dir" HOST=127.0.0.1 PORT="$port" SINGLE_USER_MODE=false \
    PUBLIC_DIR="$root/resources/public" "$@" "$server" >"$dir.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/session" && break; sleep 0.1; done
  echo "$port"
}

# Registers, creates a story, PUTs it N times one after the other; prints p50 and p99 in ms.
measure() {
  local port=$1 base="http://127.0.0.1:$1" jar="$work/jar-$1" body id
  curl -s -c "$jar" -H "Origin: $base" -H 'content-type: application/json' \
    -d '{"username":"bench","password":"bench-password-1"}' "$base/api/register" >/dev/null
  body='{"storyName":"Bench","status":"published","chapters":[{"key":"chapter1","label":"One"}],"recordings":{"chapter1":{"transcript":"<p>'$(head -c 3000 /dev/zero | tr '\0' 'a')'</p>"}}}'
  id=$(curl -s -b "$jar" -H "Origin: $base" -H 'content-type: application/json' -d "$body" \
    "$base/api/admin/stories" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  for _ in $(seq "$n"); do
    curl -s -o /dev/null -w '%{time_total}\n' -b "$jar" -X PUT -H "Origin: $base" \
      -H 'content-type: application/json' -d "$body" "$base/api/admin/stories/$id"
  done | sort -n | awk '{a[NR]=$1} END {printf "one client: p50 %.2f ms  p99 %.2f ms (%d saves)\n", a[int(NR*0.5)]*1000, a[int(NR*0.99)]*1000, NR}'
  cookie=$(awk '/quillet_session/ {print $7}' "$jar")
  cat >"$work/put.lua" <<LUA
wrk.method = "PUT"
wrk.body = [[$body]]
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "$base"
wrk.headers["Cookie"] = "quillet_session=$cookie"
LUA
  wrk -t4 -c8 -d5s --latency -s "$work/put.lua" "$base/api/admin/stories/$id" |
    awk '/Requests\/sec/ {rps=$2} / 50%/ {p50=$2} / 99%/ {p99=$2} /Non-2xx/ {bad=$NF} END {print "8 clients:  " rps " saves/s, p50 " p50 ", p99 " p99 ", refused " (bad ? bad : 0)}'
}

echo "== SQLite"
measure "$(start_server)"
bash "$root/server/tests/support/pg_cluster.sh" start "$work/pg" >/dev/null
url=$(cat "$work/pg/url")
echo "== PostgreSQL"
measure "$(start_server QUILLET_DATABASE_URL="$url")"
