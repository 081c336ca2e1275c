#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application: the desktop window when there is a
# display, otherwise the story server in single-user mode for a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# With a display: the desktop window, run from the build tree (its layout lies beside it).
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/app/quillet
fi

echo "No display found: the desktop window cannot open here; serving the same interface instead."
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The same per-user data as the desktop window, so stories follow the user between the two.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.orvelle.quillet"
mkdir -p "$data_dir"
echo "Open http://127.0.0.1:$port/index.html in a browser (Ctrl+C stops the server)."
exec env SINGLE_USER_MODE=true HOST=127.0.0.1 PORT="$port" DATA_DIR="$data_dir" \
  PUBLIC_DIR="$PWD/resources/public" FFMPEG_BIN="$(command -v ffmpeg)" \
  binaries/quillet-server
