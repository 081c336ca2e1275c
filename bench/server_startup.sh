#!/usr/bin/env bash
# Start-to-listening time of quillet-server: from launch until its port accepts a TCP
# connection (what the desktop shell waits for), with a fresh DATA_DIR (database created and
# migrated) and with an existing one. Each run is killed with SIGKILL, as the shell does.
#
# Usage: bench/server_startup.sh [path/to/quillet-server]   (needs hyperfine: QUILLET_BENCH=1
# bash scripts/install-deps.sh). The figures include starting bash and the kill; the third line
# measures that overhead alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [[ "${1:-}" == "--once" ]]; then
  bin=$2 data=$3 port=$4
  SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$port" DATA_DIR="$data" \
    PUBLIC_DIR="$here/../resources/public" "$bin" </dev/null >/dev/null 2>&1 &
  pid=$!
  # ':' with a redirection opens and closes the connection without forking a subshell.
  until { : <>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "quillet-server exited" >&2; exit 1; }
  done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  exit 0
fi

bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
command -v hyperfine >/dev/null || { echo "hyperfine is missing (QUILLET_BENCH=1 bash scripts/install-deps.sh)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
port=$((20000 + $$ % 20000))
bash "$0" --once "$bin" "$work/existing" "$port"  # creates the database once

hyperfine --warmup 3 --runs 50 \
  --prepare "rm -rf '$work/fresh'" \
  -n "fresh DATA_DIR" "bash '$0' --once '$bin' '$work/fresh' $port" \
  -n "existing DATA_DIR" "bash '$0' --once '$bin' '$work/existing' $port" \
  -n "bash + kill only (baseline)" "bash -c 'sleep 0 & kill -9 \$!; wait \$! 2>/dev/null; { : <>/dev/tcp/127.0.0.1/$port; } 2>/dev/null; true'"
