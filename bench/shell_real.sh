# Helpers for the shell benchmarks against the real story server: the installed layout (bin/quillet
# beside bin/quillet-server, lib/Quillet/public) in a temporary directory with its own XDG folders,
# a listener that pages report timed points to, and the memory of process trees. Sourced after
# shell_common.sh, not run.
server_bin=$(realpath "${QUILLET_SERVER_BIN:-$repo/binaries/quillet-server}")
[[ -x $server_bin ]] || { echo "build the server first (bash scripts/build.sh): $server_bin missing" >&2; exit 1; }
identifier=$(sed -n 's/^QUILLET_APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
identifier=${identifier:-com.orvelle.quillet}
minibrowser=$(dpkg -L libwebkit2gtk-4.1-0 2>/dev/null | grep '/MiniBrowser$' | head -1)
minibrowser=${minibrowser:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}

# start_listener: the report listener; sets report_port and report_log.
start_listener() {
  report_log=$work/reports.log
  : >"$report_log"
  python3 "$repo/bench/report_listener.py" "$work/report.port" "$report_log" &
  pids+=($!)
  until [[ -s $work/report.port ]]; do sleep 0.01; done
  report_port=$(cat "$work/report.port")
}

# wait_point PATH [SECONDS]: waits until a page has reported PATH; prints its epoch ms.
wait_point() {
  local deadline=$((SECONDS + ${2:-120}))
  until grep -q " $1\$" "$report_log"; do
    ((SECONDS < deadline)) || { echo "timed out waiting for $1" >&2; return 1; }
    sleep 0.005
  done
  grep " $1\$" "$report_log" | head -1 | cut -d' ' -f1
}

# prepare_real NAME: a fresh installed layout with the real server and the public pages, whose
# gallery reports /loaded/NAME to the listener at its load event; prints its directory.
prepare_real() {
  local dir=$work/$1
  mkdir -p "$dir"/{bin,data/"$identifier",config,home,downloads} "$dir/lib/Quillet"
  cp "$shell_bin" "$dir/bin/quillet"
  cp "$server_bin" "$dir/bin/quillet-server"
  cp -r "$repo/resources/public" "$dir/lib/Quillet/public"
  sed -i "s|</body>|<script>addEventListener('load', () => fetch('http://127.0.0.1:$report_port/loaded/$1', {mode: 'no-cors'}));</script>\n</body>|" \
    "$dir/lib/Quillet/public/index.html"
  echo "XDG_DOWNLOAD_DIR=\"$dir/downloads\"" >"$dir/config/user-dirs.dirs"
  echo "$dir"
}

# real_env DIR: the environment the shell (or MiniBrowser) runs under.
real_env() {
  echo HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
    XDG_CACHE_HOME="$1/home/cache" NO_AT_BRIDGE=1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_server DIR PORT: the layout's server alone, as the shell would start it; sets server_pid.
start_server() {
  env $(real_env "$1") SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$2" \
    DATA_DIR="$1/data/$identifier" PUBLIC_DIR="$1/lib/Quillet/public" \
    "$1/bin/quillet-server" >>"$1/server.log" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  until (echo >/dev/tcp/127.0.0.1/"$2") 2>/dev/null; do sleep 0.01; done
}

stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }

# seed_gallery BASE COUNT: COUNT published stories (text only) and the first run's settings done.
seed_gallery() {
  curl -fs -X PUT -H 'Content-Type: application/json' \
    -d '{"setupCompleted":true,"defaultLanguage":"pt"}' "$1/api/admin/settings" >/dev/null
  seq 0 $(($2 - 1)) | xargs -P 8 -I{} curl -fs -o /dev/null -H 'Content-Type: application/json' \
    -d '{"status":"published","userName":"Pessoa {}","storyName":"História {}: uma viagem de família","place":"Lisboa","category":"Viagem","summary":"Um resumo curto.","startDate":"1950","endDate":"ongoing","chapters":[{"key":"chapter1","label":"Início","required":true,"place":"","startDate":"","endDate":""}],"recordings":{"chapter1":{"url":null,"transcript":"<p>Era uma vez.</p>","includeAudio":false,"includeTranscript":true,"photos":[]}}}' \
    "$1/api/admin/stories"
}

# tree_pids PID: PID and all its descendants.
tree_pids() {
  echo "$1"
  local child
  for child in $(pgrep -P "$1"); do tree_pids "$child"; done
}

# process_memory PID: "PSS_KB RSS_KB USS_KB" of one process (USS: its private pages alone).
process_memory() {
  awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p + 0, r + 0, u + 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo "0 0 0"
}

# tree_memory PID: "PSS_MB RSS_MB USS_MB" summed over PID's process tree.
tree_memory() {
  local pss=0 rss=0 uss=0 p a b c
  for p in $(tree_pids "$1"); do
    read -r a b c < <(process_memory "$p")
    pss=$((pss + a)) rss=$((rss + b)) uss=$((uss + c))
  done
  echo "$((pss / 1024)) $((rss / 1024)) $((uss / 1024))"
}

# tree_detail PID: "name PSS_MB, ..." for each process of PID's tree.
tree_detail() {
  local p a b c out=""
  for p in $(tree_pids "$1"); do
    read -r a b c < <(process_memory "$p")
    out+="${out:+, }$(cat "/proc/$p/comm" 2>/dev/null) $((a / 1024))"
  done
  echo "$out"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
