#!/usr/bin/env bash
# A throwaway one-node Ceph for the tests: one monitor, one memstore OSD and radosgw on free loopback
# ports, run straight from the packages' programs (no cephadm, containers or systemd), with a test
# user and bucket. Nothing here must survive: the OSD keeps its objects in memory.
#
#   ceph_cluster.sh start STATE_DIR   starts it and writes STATE_DIR/s3.env (QUILLET_S3_ENDPOINT,
#                                     _BUCKET, _KEY, _SECRET, _REGION) and STATE_DIR/cluster (its
#                                     folder); a watchdog stops it when the caller (ctest) ends
#   ceph_cluster.sh stop STATE_DIR    stops it and removes its folder (nothing to do when none runs)
set -euo pipefail
command=${1:?usage: ceph_cluster.sh start|stop STATE_DIR}
state=${2:?usage: ceph_cluster.sh start|stop STATE_DIR}

for program in ceph-mon ceph-osd radosgw monmaptool radosgw-admin ceph; do
  command -v "$program" >/dev/null || { echo "$program is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

kill_pidfile() {
  local file=$1 pid
  [[ -f "$file" ]] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

stop_cluster() {
  local cluster
  [[ -f "$state/cluster" ]] || return 0
  cluster=$(cat "$state/cluster")
  kill_pidfile "$state/watchdog.pid"
  for daemon in rgw osd mon; do kill_pidfile "$cluster/$daemon.pid"; done
  rm -rf "$cluster"
  rm -f "$state/cluster" "$state/s3.env"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

write_config() {
  local cluster=$1 mon_port=$2 mon_v1_port=$3 rgw_port=$4
  cat >"$cluster/ceph.conf" <<EOF
[global]
fsid = $(cat /proc/sys/kernel/random/uuid)
mon host = [v2:127.0.0.1:$mon_port,v1:127.0.0.1:$mon_v1_port]
public network = 127.0.0.0/8
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc secure
run dir = $cluster/run
log file = $cluster/log/\$name.log
admin socket = $cluster/run/\$name.asok
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
mon allow pool size one = true
mon warn on pool no redundancy = false
mon pg warn min per osd = 0
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 2147483648
osd memory target = 268435456
[mon.a]
mon data = $cluster/mon
[osd.0]
osd data = $cluster/osd
[client.rgw.test]
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
rgw data = $cluster/rgw
rgw dns name = 127.0.0.1
rgw thread pool size = 64
EOF
}

start_monitor() {
  local cluster=$1 mon_port=$2 mon_v1_port=$3
  local conf="$cluster/ceph.conf" fsid
  fsid=$(sed -n 's/^fsid = //p' "$conf")
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port,v1:127.0.0.1:$mon_v1_port]" \
    "$cluster/monmap" >/dev/null
  ceph-mon -c "$conf" --mkfs -i a --monmap "$cluster/monmap" >/dev/null
  ceph-mon -c "$conf" -i a --pid-file "$cluster/mon.pid" 2>>"$cluster/log/mon.stderr"
}

start_osd() {
  local cluster=$1 conf="$cluster/ceph.conf" uuid
  uuid=$(cat /proc/sys/kernel/random/uuid)
  mkdir -p "$cluster/osd"
  ceph -c "$conf" osd new "$uuid" 0 >/dev/null
  ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$uuid" >/dev/null 2>&1
  ceph -c "$conf" osd crush add osd.0 1.0 host=localhost root=default >/dev/null 2>&1 || true
  ceph-osd -c "$conf" -i 0 --pid-file "$cluster/osd.pid" 2>>"$cluster/log/osd.stderr"
}

start_gateway() {
  local cluster=$1 rgw_port=$2 conf="$cluster/ceph.conf"
  mkdir -p "$cluster/rgw"
  radosgw -c "$conf" -n client.rgw.test --pid-file "$cluster/rgw.pid" 2>>"$cluster/log/rgw.stderr"
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$rgw_port/" && return 0
    sleep 0.1
  done
  echo "radosgw did not answer on 127.0.0.1:$rgw_port; its log:" >&2
  tail -20 "$cluster/log/client.rgw.test.log" >&2
  exit 1
}

create_user_and_bucket() {
  local cluster=$1 rgw_port=$2 key secret
  key=QUILLETTEST$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
  secret=$(head -c 30 /dev/urandom | base64 | tr -d '\n/+=')
  radosgw-admin -c "$cluster/ceph.conf" user create --uid=quillet-test --display-name=tests \
    --access-key="$key" --secret="$secret" >/dev/null
  curl -sf -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" --user "$key:$secret" \
    -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' "http://127.0.0.1:$rgw_port/quillet-test" >/dev/null ||
    { echo "could not create the test bucket" >&2; exit 1; }
  umask 077
  cat >"$state/s3.env" <<EOF
QUILLET_S3_ENDPOINT=http://127.0.0.1:$rgw_port
QUILLET_S3_BUCKET=quillet-test
QUILLET_S3_KEY=$key
QUILLET_S3_SECRET=$secret
QUILLET_S3_REGION=us-east-1
EOF
}

start_cluster() {
  mkdir -p "$state"
  stop_cluster  # a cluster left by an interrupted run
  local cluster mon_port mon_v1_port rgw_port
  cluster=$(mktemp -d /tmp/quillet-ceph-XXXXXX)
  echo "$cluster" >"$state/cluster"
  start_watchdog "$PPID"
  mkdir -p "$cluster/run" "$cluster/log"
  mon_port=$(free_port); mon_v1_port=$(free_port); rgw_port=$(free_port)
  write_config "$cluster" "$mon_port" "$mon_v1_port" "$rgw_port"
  start_monitor "$cluster" "$mon_port" "$mon_v1_port"
  start_osd "$cluster"
  start_gateway "$cluster" "$rgw_port"
  create_user_and_bucket "$cluster" "$rgw_port"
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
  *) echo "usage: ceph_cluster.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
