# Helpers for the shell benchmarks: a private Xvfb, and the built shell copied beside the tests'
# stand-in server into a temporary directory with its own XDG folders. Sourced, not run.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLET_BUILD_DIR:-$repo/build}
shell_bin=$build/app/quillet
[[ -x $shell_bin ]] || { echo "build the shell first (bash scripts/build.sh): $shell_bin missing" >&2; exit 1; }
work=$(mktemp -d /tmp/quillet-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

start_xvfb() {
  exec {xfd}<> <(:)
  Xvfb -displayfd "$xfd" -nolisten tcp -screen 0 1600x1200x24 2>/dev/null &
  pids+=($!)
  read -r -u "$xfd" n
  export DISPLAY=":$n"
  # A private session bus: the shell runs once per bus, so a Quillet open on the desktop would
  # otherwise take over every start.
  # It starts no services, so nothing (an accessibility bus, say) outlives the benchmark.
  cat >"$work/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$work/bus</listen>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>
CONF
  exec {bfd}<> <(:)
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address="$bfd" 2>/dev/null &
  pids+=($!)
  read -r -u "$bfd" DBUS_SESSION_BUS_ADDRESS
  export DBUS_SESSION_BUS_ADDRESS
}

# prepare_run NAME: a fresh directory with bin/quillet, bin/quillet-server and XDG folders.
prepare_run() {
  local dir=$work/$1
  mkdir -p "$dir"/{bin,data,config,home,standin,downloads}
  cp "$shell_bin" "$dir/bin/quillet"
  cp "$repo/src/tests/shell/standin_server.py" "$dir/bin/quillet-server"
  echo "XDG_DOWNLOAD_DIR=\"$dir/downloads\"" > "$dir/config/user-dirs.dirs"
  echo "$dir"
}

# run_env DIR SCENARIO: the environment the shell (or another browser) runs under.
run_env() {
  echo HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
    XDG_CACHE_HOME="$1/home/cache" STANDIN_DIR="$1/standin" \
    STANDIN_PAGES="$repo/src/tests/shell/pages" STANDIN_SCENARIO="$2" NO_AT_BRIDGE=1
}

# wait_report DIR NAME [SECONDS]: waits for the page's report NAME; prints its line.
wait_report() {
  local file=$1/standin/reports.jsonl deadline=$((SECONDS + ${3:-120}))
  until grep -q "\"name\": *\"$2\"" "$file" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "timed out waiting for $2" >&2; return 1; }
    sleep 0.01
  done
  grep "\"name\": *\"$2\"" "$file"
}

now_ms() { date +%s%3N; }
rss_kb() { awk "/^$2:/ {print \$2}" "/proc/$1/status"; }
