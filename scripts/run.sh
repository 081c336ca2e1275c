#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/quillet-dev"
mkdir -p "$data_dir"
echo "Open http://127.0.0.1:$port/index.html in a browser (Ctrl+C stops the server)."
exec env SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$port" DATA_DIR="$data_dir" \
  PUBLIC_DIR="$PWD/resources/public" FFMPEG_BIN="$(command -v ffmpeg)" \
  binaries/quillet-server
