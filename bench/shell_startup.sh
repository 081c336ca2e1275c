#!/usr/bin/env bash
# Time from start to the start page's load finished: the shell (which also starts its server)
# beside WebKitGTK's MiniBrowser loading the same page from an already running server, in the
# same run; then the shell's own resident memory once idle. Usage:
#   QUILLET_BUILD_DIR=/path/to/build RUNS=5 bash bench/shell_startup.sh
source "$(dirname "$0")/shell_common.sh"
runs=${RUNS:-5}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
start_xvfb

shell_ms=() mini_ms=()
for i in $(seq "$runs"); do
  dir=$(prepare_run "shell-$i")
  t0=$(now_ms)
  env $(run_env "$dir" blank) "$dir/bin/quillet" >"$dir/out.txt" 2>&1 &
  pid=$!
  wait_report "$dir" loaded >/dev/null
  shell_ms+=($(($(now_ms) - t0)))
  if ((i == runs)); then
    sleep 5
    idle_rss=$(rss_kb $pid VmRSS)
  fi
  kill -9 $pid; wait $pid 2>/dev/null || true

  dir=$(prepare_run "mini-$i")
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  env $(run_env "$dir" blank) HOST=127.0.0.1 PORT=$port "$dir/bin/quillet-server" >/dev/null 2>&1 &
  server=$!
  pids+=($server)
  until (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null; do sleep 0.01; done
  t0=$(now_ms)
  env $(run_env "$dir" blank) "$minibrowser" "http://127.0.0.1:$port/index.html" >/dev/null 2>&1 &
  mini=$!
  wait_report "$dir" loaded >/dev/null
  mini_ms+=($(($(now_ms) - t0)))
  if ((i == runs)); then
    sleep 5
    mini_rss=$(rss_kb $mini VmRSS)
  fi
  kill -9 $mini $server; wait $mini $server 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "start to load finished (median of $runs): shell $(median "${shell_ms[@]}") ms" \
  "[${shell_ms[*]}], MiniBrowser $(median "${mini_ms[@]}") ms [${mini_ms[*]}]"
echo "resident memory once idle (UI process): shell $((idle_rss / 1024)) MB," \
  "MiniBrowser $((mini_rss / 1024)) MB"
