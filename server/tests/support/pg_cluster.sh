#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests: initdb and pg_ctl run as the postgres user
# (initdb refuses root) in a fresh temporary folder, listening on a Unix socket there and on a
# free loopback port, with fsync off (nothing here must survive a crash of the machine).
#
#   pg_cluster.sh start STATE_DIR   starts a cluster, writes STATE_DIR/url (a libpq URL of the
#                                   database "quillet_test") and STATE_DIR/cluster (its folder);
#                                   a watchdog stops it when the caller (ctest, or the process
#                                   PG_CLUSTER_OWNER names) ends in any way
#   pg_cluster.sh stop STATE_DIR    stops it and removes its folder (nothing to do when none runs)
set -euo pipefail
command=${1:?usage: pg_cluster.sh start|stop STATE_DIR}
state=${2:?usage: pg_cluster.sh start|stop STATE_DIR}

bindir=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
[[ -x "$bindir/initdb" ]] || { echo "PostgreSQL 15 is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
as_postgres() { runuser -u postgres -- "$@"; }

stop_cluster() {
  local cluster
  [[ -f "$state/cluster" ]] || return 0
  cluster=$(cat "$state/cluster")
  if [[ -f "$state/watchdog.pid" ]]; then
    kill "$(cat "$state/watchdog.pid")" 2>/dev/null || true
    rm -f "$state/watchdog.pid"
  fi
  if [[ -f "$cluster/data/postmaster.pid" ]]; then
    as_postgres "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$cluster"
  rm -f "$state/cluster" "$state/url"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_cluster() {
  mkdir -p "$state"
  stop_cluster  # a cluster left by an interrupted run
  local cluster port
  cluster=$(mktemp -d /tmp/quillet-pg-XXXXXX)
  chown postgres:postgres "$cluster"
  chmod 700 "$cluster"
  echo "$cluster" >"$state/cluster"
  port=$(free_port)
  as_postgres "$bindir/initdb" -D "$cluster/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 \
    --no-sync >"$state/initdb.log" 2>&1 || { cat "$state/initdb.log" >&2; exit 1; }
  as_postgres "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c fsync=off -c synchronous_commit=off \
        -c full_page_writes=off -c shared_buffers=32MB -c max_connections=800" start >/dev/null ||
    { cat "$cluster/server.log" >&2; exit 1; }
  as_postgres "$bindir/psql" -h "$cluster" -p "$port" -U postgres -qAt \
    -c "CREATE DATABASE quillet_test" >/dev/null
  echo "postgresql://postgres@127.0.0.1:$port/quillet_test" >"$state/url"
  start_watchdog "${PG_CLUSTER_OWNER:-$PPID}"
}

# Stops the cluster once `owner` (the process that asked for it) is gone, whatever ended it.
start_watchdog() {
  local owner=$1
  setsid bash -c "while kill -0 $owner 2>/dev/null && [[ -f '$state/cluster' ]]; do sleep 1; done
                  rm -f '$state/watchdog.pid'; exec bash '$0' stop '$state'" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/watchdog.pid"
}

case $command in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) echo "usage: pg_cluster.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
