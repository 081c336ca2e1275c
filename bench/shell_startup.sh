#!/usr/bin/env bash
# Start-up and idle footprint of the desktop edition on the gallery with 1,000 stories, the real
# story server, beside WebKitGTK's MiniBrowser on the same page, in one run:
# - time from launch to the start page's load event: the shell (which also starts its server)
#   against MiniBrowser loading the page from an already running server;
# - once idle, the memory of each whole process tree (proportional set size; resident size and
#   private pages, which other programs sharing the libraries cannot move, in brackets), and of each
#   of its processes: shell + WebKit's web and network processes + server, against MiniBrowser + its
#   WebKit processes, and the server's own. The shell paints its pages without GL compositing;
#   MiniBrowser is measured with its defaults and, like for like, with compositing off too.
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
    read -r shell_pss shell_rss shell_uss < <(tree_memory "$shell")
    read -r server_pss server_rss server_uss < <(tree_memory "$server")
    shell_detail=$(tree_detail "$shell")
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
    read -r mini_pss mini_rss mini_uss < <(tree_memory "$mini")
    mini_detail=$(tree_detail "$mini")
  fi
  kill "$mini"; wait "$mini" 2>/dev/null || true
  stop_server
done
echo "launch to the gallery's load event ($stories stories, median of $runs):" \
  "shell $(median "${shell_ms[@]}") ms [${shell_ms[*]}]," \
  "MiniBrowser from a running server $(median "${mini_ms[@]}") ms [${mini_ms[*]}]"

# MiniBrowser once more, idle on the same page with GL compositing off, as the shell runs.
port=$(free_port)
start_server "$dir" "$port"
: >"$report_log"
env $(real_env "$dir") WEBKIT_DISABLE_COMPOSITING_MODE=1 "$minibrowser" "http://127.0.0.1:$port/index.html" \
  >/dev/null 2>&1 &
mini=$!
pids+=($mini)
wait_point /loaded/start >/dev/null
sleep "$idle"
read -r flat_pss flat_rss flat_uss < <(tree_memory "$mini")
flat_detail=$(tree_detail "$mini")
kill "$mini"; wait "$mini" 2>/dev/null || true
stop_server

echo "idle after ${idle} s, whole process trees, PSS MB (RSS, private):"
echo "  shell      $shell_pss ($shell_rss, $shell_uss)  [$shell_detail]"
echo "  MiniBrowser $mini_pss ($mini_rss, $mini_uss)  [$mini_detail]"
echo "  MiniBrowser without compositing $flat_pss ($flat_rss, $flat_uss)  [$flat_detail]"
echo "  the server alone $server_pss ($server_rss, $server_uss)"
echo "goal: shell <= MiniBrowser + server = $((mini_pss + server_pss)) MB (private: $((mini_uss + server_uss)) MB);" \
  "like for like, MiniBrowser without compositing + server = $((flat_pss + server_pss)) MB"
