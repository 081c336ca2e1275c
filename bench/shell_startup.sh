#!/usr/bin/env bash
# Start-up and idle footprint of the desktop edition on the gallery with 1,000 stories, the real
# story server, beside WebKitGTK's MiniBrowser on the same page, in one run:
# - time from launch to the start page's load event: the shell (which also starts its server)
#   against MiniBrowser loading the page from an already running server;
# - once idle, the memory of each whole process tree (proportional set size, and resident size):
#   shell + WebKit's web and network processes + server, against MiniBrowser + its WebKit
#   processes, and the server's own.
# Usage: QUILLET_BUILD_DIR=/path/to/build QUILLET_SERVER_BIN=/path/to/quillet-server RUNS=5 \
#   STORIES=1000 IDLE_SECONDS=10 bash bench/shell_startup.sh
source "$(dirname "$0")/shell_common.sh"
source "$(dirname "$0")/shell_real.sh"
runs=${RUNS:-5}
stories=${STORIES:-1000}
idle=${IDLE_SECONDS:-10}
start_xvfb
start_listener
dir=$(prepare_real start)
port=$(free_port)
start_server "$dir" "$port"
seed_gallery "http://127.0.0.1:$port" "$stories"
stop_server

shell_ms=() mini_ms=()
for i in $(seq "$runs"); do
  : >"$report_log"
  t0=$(now_ms)
  env $(real_env "$dir") "$dir/bin/quillet" >"$dir/shell.log" 2>&1 &
  shell=$!
  shell_ms+=($(($(wait_point /loaded/start) - t0)))
  if ((i == runs)); then
    sleep "$idle"
    server=$(pgrep -P "$shell" -x quillet-server)
    read -r shell_pss shell_rss < <(tree_memory "$shell")
    read -r server_pss server_rss < <(tree_memory "$server")
  fi
  kill "$shell"; wait "$shell" 2>/dev/null || true

  : >"$report_log"
  port=$(free_port)
  start_server "$dir" "$port"
  t0=$(now_ms)
  env $(real_env "$dir") "$minibrowser" "http://127.0.0.1:$port/index.html" >/dev/null 2>&1 &
  mini=$!
  pids+=($mini)
  mini_ms+=($(($(wait_point /loaded/start) - t0)))
  if ((i == runs)); then
    sleep "$idle"
    read -r mini_pss mini_rss < <(tree_memory "$mini")
  fi
  kill "$mini"; wait "$mini" 2>/dev/null || true
  stop_server
done
echo "launch to the gallery's load event ($stories stories, median of $runs):" \
  "shell $(median "${shell_ms[@]}") ms [${shell_ms[*]}]," \
  "MiniBrowser from a running server $(median "${mini_ms[@]}") ms [${mini_ms[*]}]"
echo "idle after ${idle} s, whole process trees, PSS (RSS): shell $shell_pss MB ($shell_rss MB)," \
  "MiniBrowser $mini_pss MB ($mini_rss MB), the server alone $server_pss MB ($server_rss MB);" \
  "goal: shell <= MiniBrowser + server = $((mini_pss + server_pss)) MB"
