#!/usr/bin/env bash
# The hosted edition scaled out: requests per second and p50/p99 latency of GET /api/stories,
# GET /api/settings and a logged-in GET /api/session with 1, 2 and 3 multi-user instances over one
# PostgreSQL database behind the packaged nginx site (TLS, round-robin upstream), measured with wrk
# side by side with the same nginx serving the same answer bytes from files. Each round starts a
# fresh database (server/tests/support/cluster.sh) and saves the stories through nginx.
#
# Usage: bench/cluster.sh [path/to/quillet-server] [wrk seconds, default 5] [stories, default 200]
# Needs wrk, nginx and PostgreSQL 15 (bash scripts/install-deps.sh; QUILLET_BENCH=1 for wrk).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUILLET_SERVER_BIN="$(realpath "${1:-$here/../binaries/quillet-server}")"
seconds=${2:-5}
stories=${3:-200}
harness="$here/../server/tests/support/cluster.sh"
source "$here/lib/server.sh"
need_tools wrk nginx curl psql

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's workers read the answer files as an unprivileged user
state=
cleanup() {
  [[ -z "$state" ]] || bash "$harness" stop "$state"
  [[ -z "${pg_state:-}" ]] || bash "$here/../server/tests/support/pg_cluster.sh" stop "$pg_state"
  rm -rf "$work"
}
trap cleanup EXIT
export CLUSTER_OWNER=$$

# One PostgreSQL cluster for every round (each round has a database of its own).
pg_state="$work/pg"
PG_CLUSTER_OWNER=$$ bash "$here/../server/tests/support/pg_cluster.sh" start "$pg_state"
export QUILLET_PG_STATE_DIR="$pg_state"

# nginx's second site: the answer files of $work/www over TLS with the harness's certificate.
static_site() {  # state folder, port
  cat >"$work/static.conf" <<CONF
server {
    listen 127.0.0.1:$2 ssl;
    ssl_certificate $1/cert.pem;
    ssl_certificate_key $1/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    keepalive_timeout 30s;
    access_log off;
    default_type application/json;
    root $work/www;
}
CONF
}

curl_front() { curl -s --fail -m 30 --cacert "$state/cert.pem" --resolve "localhost:$front_port:127.0.0.1" "$@"; }

# Registers the administrator (its cookie in $cookie) and saves $stories published stories
# through nginx on one kept-alive connection (curl's options hold for one URL up to "next").
seed() {
  curl_front -c "$work/cookies" -o /dev/null -H 'Content-Type: application/json' \
    -d '{"username":"ana","password":"secret12"}' "https://localhost:$front_port/api/register"
  cookie=$(awk '$6 == "quillet_session" {print "quillet_session=" $7}' "$work/cookies")
  local i
  for ((i = 1; i <= stories; i++)); do
    printf 'url = "https://localhost:%s/api/admin/stories"\nrequest = "POST"\noutput = "/dev/null"\n' "$front_port"
    printf 'cacert = "%s"\nresolve = "localhost:%s:127.0.0.1"\nfail\n' "$state/cert.pem" "$front_port"
    printf 'header = "Content-Type: application/json"\nheader = "Cookie: %s"\n' "$cookie"
    printf 'data = "{\\"status\\":\\"published\\",\\"userName\\":\\"Teller %d\\",\\"storyName\\":\\"Story number %d\\",\\"place\\":\\"Place %d\\",\\"category\\":\\"Category %d\\",\\"summary\\":\\"A summary of story %d.\\",\\"chapters\\":[],\\"recordings\\":{}}"\nnext\n' \
      "$i" "$i" $((i % 50)) $((i % 12)) "$i"
  done | head -n -1 >"$work/seed.curl"
  curl -s --config "$work/seed.curl"
}

# Prints "req/s  p50  p99" of wrk against path $1 of port $2; further arguments go to wrk.
measure() {
  wrk -t4 -c32 -d"${seconds}s" --latency -H "Host: localhost:$front_port" "${@:3}" \
    "https://127.0.0.1:$2$1" >"$work/wrk.txt"
  if grep -q "Non-2xx" "$work/wrk.txt"; then echo "non-2xx answers from $1" >&2; cat "$work/wrk.txt" >&2; exit 1; fi
  awk '/Requests\/sec/ {rps = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
       END {printf "%10s req/s  p50 %8s  p99 %8s", rps, p50, p99}' "$work/wrk.txt"
}

round() {
  local n=$1 static_port
  state="$work/cluster-$n"
  mkdir -p "$state" "$work/www"
  static_port=$(free_port)
  static_site "$state" "$static_port"
  CLUSTER_NGINX_INCLUDE="$work/static.conf" bash "$harness" start "$state" "$n" >/dev/null
  front_port=$(cat "$state/front_port")
  seed
  curl_front -o "$work/www/stories.json" "https://localhost:$front_port/api/stories"
  curl_front -o "$work/www/settings.json" "https://localhost:$front_port/api/settings"
  curl_front -H "Cookie: $cookie" -o "$work/www/session.json" "https://localhost:$front_port/api/session"
  # Every instance must answer the same: the whole list, and the session logged in.
  local listed
  listed=$(grep -o '"id":' "$work/www/stories.json" | wc -l)
  [[ $listed == "$stories" ]] || { echo "the list holds $listed of $stories stories" >&2; exit 1; }
  grep -q '"loggedIn":true' "$work/www/session.json" || { echo "the session is not logged in" >&2; exit 1; }
  echo "== $n instance(s), $stories stories (list $(stat -c %s "$work/www/stories.json") bytes)"
  echo "GET /api/stories    servers: $(measure /api/stories "$front_port")"
  echo "                    file:    $(measure /stories.json "$static_port")"
  echo "GET /api/settings   servers: $(measure /api/settings "$front_port")"
  echo "                    file:    $(measure /settings.json "$static_port")"
  echo "GET /api/session    servers: $(measure /api/session "$front_port" -H "Cookie: $cookie")"
  echo "                    file:    $(measure /session.json "$static_port")"
  bash "$harness" stop "$state"
  state=
}

echo "wrk -t4 -c32 -d${seconds}s over TLS through nginx; $(nproc) cores shared by everything here"
for n in 1 2 3; do round "$n"; done
