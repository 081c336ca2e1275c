#!/usr/bin/env bash
# The one-instance shell with the real story server: how long a second launch takes to hand over
# to the running window and exit, and how long the server lives on after its shell is killed
# (SIGKILL). Usage:
#   QUILLET_BUILD_DIR=/path/to/build QUILLET_SERVER_BIN=/path/to/quillet-server RUNS=10 \
#     bash bench/shell_single_instance.sh
source "$(dirname "$0")/shell_common.sh"
source "$(dirname "$0")/shell_real.sh"
runs=${RUNS:-10}
start_xvfb
start_listener
alive() { [[ -r /proc/$1/stat ]] && ! awk '{exit !($3 == "Z")}' "/proc/$1/stat"; }
servers() { pgrep -c -f "^$1/bin/quillet-server" || true; }

dir=$(prepare_real first)
env $(real_env "$dir") "$dir/bin/quillet" >"$dir/out.txt" 2>&1 &
first=$!
pids+=($first)
wait_point /loaded/first >/dev/null
handover_ms=()
for i in $(seq "$runs"); do
  t0=$(now_ms)
  env $(real_env "$dir") "$dir/bin/quillet" >/dev/null 2>&1
  handover_ms+=($(($(now_ms) - t0)))
done
running=$(servers "$dir")
kill "$first"; wait "$first" 2>/dev/null || true  # the kill runs below need the bus to themselves

gone_ms=()
for i in $(seq "$runs"); do
  run=$(prepare_real "kill-$i")
  env $(real_env "$run") "$run/bin/quillet" >/dev/null 2>&1 &
  shell=$!
  wait_point "/loaded/kill-$i" >/dev/null
  server=$(pgrep -P "$shell" -x quillet-server)
  t0=$(now_ms)
  kill -9 "$shell"; wait "$shell" 2>/dev/null || true
  while alive "$server"; do sleep 0.005; done
  gone_ms+=($(($(now_ms) - t0)))
done
echo "second launch hands over and exits (median of $runs): $(median "${handover_ms[@]}") ms" \
  "[${handover_ms[*]}]; servers running after them: $running"
echo "server gone after SIGKILL of its shell (median of $runs): $(median "${gone_ms[@]}") ms" \
  "[${gone_ms[*]}]"
