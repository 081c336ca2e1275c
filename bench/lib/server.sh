# shellcheck shell=bash disable=SC2034,SC2154  # sets and reads the caller's globals
# Shell functions for the server benchmarks (source this file): free loopback ports, quillet-server
# started in the background, and nginx serving a folder of files. The caller makes the scratch folder
# $work first; the functions keep their logs and files in it and set the globals they name.

bench_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Fails, naming the install command, unless every tool named exists (nginx lives in /usr/sbin).
need_tools() {
  local tool
  [[ ":$PATH:" == *":/usr/sbin:"* ]] || PATH="$PATH:/usr/sbin"
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (QUILLET_BENCH=1 bash scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# Prints a TCP port on 127.0.0.1 that nothing listens on at this moment.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts quillet-server $1 in single-user mode on the data folder $2 and a free port, with any further
# NAME=VALUE settings, logging to $work/server.log; returns once it listens, and sets server_pid,
# port and base. Fails with the log when the server exits first.
start_server() {  # binary data-folder [NAME=VALUE...]
  port=$(free_port)
  env SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$port" DATA_DIR="$2" \
    PUBLIC_DIR="$bench_lib/../../resources/public" "${@:3}" "$1" </dev/null >>"$work/server.log" 2>&1 &
  server_pid=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "quillet-server ($1) exited before listening:" >&2
      tail -n 20 "$work/server.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  base="http://127.0.0.1:$port"
}

# Ends the server of start_server at once (SIGKILL) and waits for it.
stop_server() {
  kill -9 "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# Starts nginx serving the files of $work/www as JSON on a free port; sets nginx_port.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$work/www" "$work/nginx"
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work/nginx"
}

# For the caller's EXIT trap: ends the server and nginx if running, and removes $work.
stop_all() {
  if [[ -n "${server_pid:-}" ]]; then
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [[ ! -f "$work/nginx.pid" ]] || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
