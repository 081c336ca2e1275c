#!/usr/bin/env bash
# The hosted edition at scale on loopback, for tests and benchmarks: a fresh database on a
# PostgreSQL 15 cluster, N multi-user quillet-server instances (each with a scratch DATA_DIR of
# its own, all sharing one media folder) and a real nginx in front of them, running the packaged
# site (packaging/nginx/quillet.conf) with a self-signed certificate for "localhost" and its
# upstream blocks filled with the instances.
#
#   cluster.sh start STATE_DIR N [NAME=VALUE...]  starts everything; the settings given are passed
#                                                 to every instance (and kept for restarts)
#   cluster.sh stop STATE_DIR                     stops everything and drops the database
#   cluster.sh kill STATE_DIR I                   SIGKILLs instance I (0-based), nothing else
#   cluster.sh restart STATE_DIR I                starts instance I again (same port and scratch)
#
# Environment: QUILLET_SERVER_BIN (required); QUILLET_PG_STATE_DIR, a running pg_cluster.sh
# state folder (otherwise a cluster of its own is started in STATE_DIR/pg); CLUSTER_OWNER, the
# process whose end stops everything (default: the caller); CLUSTER_NGINX_INCLUDE, a file of
# extra server blocks for nginx's http block.
#
# What it leaves in STATE_DIR: front (https://localhost:PORT), front_port, cert.pem, database_url,
# media/ (the shared folder), access.log (nginx: "STATUS METHOD URI UPSTREAMS" per request, the
# instances tried in order, the last one answering: "127.0.0.1:4001, 127.0.0.1:4002") and
# instance-I/{port,pid,server.log,data/}.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
site_template="$repo/packaging/nginx/quillet.conf"
PATH="$PATH:/usr/sbin"

# The settings that make instances share one database and one media folder.
database_setting=QUILLET_DATABASE_URL
media_setting=QUILLET_MEDIA_DIR

command=${1:?usage: cluster.sh start|stop|kill|restart STATE_DIR ...}
state=${2:?usage: cluster.sh start|stop|kill|restart STATE_DIR ...}

fail() { echo "cluster: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The admin URL of the PostgreSQL cluster (its database quillet_test), starting one if needed.
admin_url() {
  local pg_state=${QUILLET_PG_STATE_DIR:-}
  if [[ -z "$pg_state" || ! -s "$pg_state/url" ]]; then
    pg_state="$state/pg"
    [[ -s "$pg_state/url" ]] ||
      PG_CLUSTER_OWNER=${CLUSTER_OWNER:-$PPID} bash "$here/pg_cluster.sh" start "$pg_state" >&2
    echo "$pg_state" >"$state/own_pg"
  fi
  cat "$pg_state/url"
}

create_database() {
  local admin name
  admin=$(admin_url)
  name="cluster_$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  psql "$admin" -qAt -v ON_ERROR_STOP=1 -c "CREATE DATABASE $name" >/dev/null
  echo "$admin" >"$state/admin_url"
  echo "${admin%/*}/$name" >"$state/database_url"
}

drop_database() {
  [[ -s "$state/database_url" && -s "$state/admin_url" ]] || return 0
  local name
  name=$(sed 's|.*/||' "$state/database_url")
  psql "$(cat "$state/admin_url")" -qAt -c "DROP DATABASE IF EXISTS $name WITH (FORCE)" \
    >/dev/null 2>&1 || true
  rm -f "$state/database_url"
}

# Starts instance $1 in a process group of its own (so stop also ends its children).
launch_instance() {
  local dir="$state/instance-$1" front_port
  front_port=$(cat "$state/front_port")
  mkdir -p "$dir/data"
  [[ -s "$dir/port" ]] || free_port >"$dir/port"
  local -a settings=(
    SINGLE_USER_MODE=false HOST=127.0.0.1 "PORT=$(cat "$dir/port")" "DATA_DIR=$dir/data"
    "PUBLIC_DIR=$repo/resources/public" FFMPEG_BIN=/usr/bin/ffmpeg
    "$database_setting=$(cat "$state/database_url")" "$media_setting=$state/media"
    "QUILLET_PUBLIC_HOST=localhost:$front_port" "QUILLET_PUBLIC_URL=https://localhost:$front_port"
    QUILLET_TRUSTED_PROXIES=127.0.0.1)
  mapfile -t extra <"$state/settings"
  setsid env "${settings[@]}" "${extra[@]}" "$QUILLET_SERVER_BIN" </dev/null >>"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
}

# Waits (up to 30 s) until instance $1 accepts connections; fails with its log when it ended.
await_instance() {
  local dir="$state/instance-$1"
  local port pid
  port=$(cat "$dir/port") pid=$(cat "$dir/pid")
  for _ in $(seq 300); do
    port_open "$port" && return 0
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$dir/server.log" >&2; fail "instance $1 ended during start-up"; }
    sleep 0.1
  done
  fail "instance $1 did not listen within 30 s"
}

write_nginx_config() {
  local front_port upstreams="" i
  front_port=$(cat "$state/front_port")
  for ((i = 0; i < $1; i++)); do upstreams+="    server 127.0.0.1:$(cat "$state/instance-$i/port");"$'\n'; done
  # The packaged site with its upstream blocks filled with every instance.
  awk -v servers="$upstreams" '
    /^upstream quillet_/ { inside = 1 }
    inside && /^}/ { inside = 0 }
    inside && /^ *server @UPSTREAM@;/ { printf "%s", servers; next }
    inside && /^ *# server / { next }
    { print }' "$site_template" |
    sed -e "s|@SERVER_NAME@|localhost|; s|@LISTEN@|127.0.0.1:$front_port|; s|@CERT@|$state/cert.pem|" \
      -e "s|@KEY@|$state/key.pem|; s|@MAX_BODY@|513m|" >"$state/site.conf"
  grep -q "server 127.0.0.1:" "$state/site.conf" || fail "the packaged site has no upstream block to fill"
  mkdir -p "$state/nginx-temp" && chmod 777 "$state/nginx-temp"
  cat >"$state/nginx.conf" <<CONF
worker_processes 2;
pid $state/nginx.pid;
error_log $state/nginx-error.log;
events { worker_connections 1024; }
http {
  log_format cluster '\$status \$request_method \$request_uri \$upstream_addr';
  access_log $state/access.log cluster;
  client_body_temp_path $state/nginx-temp; proxy_temp_path $state/nginx-temp;
  fastcgi_temp_path $state/nginx-temp; uwsgi_temp_path $state/nginx-temp; scgi_temp_path $state/nginx-temp;
  include $state/site.conf;
  ${CLUSTER_NGINX_INCLUDE:+include $CLUSTER_NGINX_INCLUDE;}
}
CONF
}

# Stops everything started here once `owner` is gone, whatever ended it.
start_watchdog() {
  local owner=$1
  setsid bash -c "while kill -0 $owner 2>/dev/null && [[ -f '$state/running' ]]; do sleep 1; done
                  exec bash '$here/cluster.sh' stop '$state'" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/watchdog.pid"
}

start_cluster() {
  local n=${1:?usage: cluster.sh start STATE_DIR N [NAME=VALUE...]}
  shift
  [[ -x "${QUILLET_SERVER_BIN:-}" ]] || fail "QUILLET_SERVER_BIN must name the quillet-server binary"
  for tool in nginx openssl psql python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/install-deps.sh)"
  done
  mkdir -p "$state/media"
  chmod 755 "$state"
  touch "$state/running"
  start_watchdog "${CLUSTER_OWNER:-$PPID}"
  printf '%s\n' "$@" >"$state/settings"
  [[ $# -gt 0 ]] || : >"$state/settings"
  echo "$n" >"$state/count"
  free_port >"$state/front_port"
  echo "https://localhost:$(cat "$state/front_port")" >"$state/front"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$state/key.pem" -out "$state/cert.pem" 2>/dev/null
  create_database
  local i
  for ((i = 0; i < n; i++)); do launch_instance "$i"; done  # all at once: they migrate together
  for ((i = 0; i < n; i++)); do await_instance "$i"; done
  write_nginx_config "$n"
  nginx -c "$state/nginx.conf" -p "$state" -e "$state/nginx-error.log" ||
    fail "nginx did not start: $(cat "$state/nginx-error.log")"
  for _ in $(seq 100); do port_open "$(cat "$state/front_port")" && return 0; sleep 0.1; done
  fail "nginx did not listen within 10 s"
}

kill_instance() {
  local pid
  pid=$(cat "$state/instance-${1:?instance number}/pid")
  kill -9 "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

stop_cluster() {
  [[ -d "$state" ]] || return 0
  rm -f "$state/running"
  [[ -f "$state/nginx.pid" ]] && kill "$(cat "$state/nginx.pid")" 2>/dev/null || true
  local dir
  for dir in "$state"/instance-*; do
    [[ -f "$dir/pid" ]] && kill -9 -- "-$(cat "$dir/pid")" 2>/dev/null || true
  done
  drop_database
  [[ -f "$state/own_pg" ]] && bash "$here/pg_cluster.sh" stop "$(cat "$state/own_pg")"
  rm -f "$state/own_pg"
}

case $command in
  start) shift 2; start_cluster "$@" ;;
  stop) stop_cluster ;;
  kill) kill_instance "${3:-}" ;;
  restart) launch_instance "${3:?instance number}"; await_instance "$3" ;;
  *) fail "usage: cluster.sh start|stop|kill|restart STATE_DIR ..." ;;
esac
