#!/usr/bin/env bash
# Peak memory of quillet-server (VmHWM from /proc) while a 300 MB recording streams in through
# POST /api/admin/upload, next to its resident size before the upload and the upload's time.
#
# Usage: bench/upload_memory.sh [path/to/quillet-server] [size in MB, default 300]
# Needs sox and curl (installed by scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
mb=${2:-300}
source "$here/lib/server.sh"
work="$(mktemp -d)"
trap stop_all EXIT

# A 16 kHz mono 16-bit WAV file of $mb MB (32,000 bytes per second).
sox -n -r 16000 -c 1 -b 16 "$work/recording.wav" synth $((mb * 1024 * 1024 / 32000)) sine 440
echo "recording: $(stat -c %s "$work/recording.wav") bytes"

start_server "$bin" "$work/data"
curl -s "http://127.0.0.1:$port/api/stories" >/dev/null  # touch the request path once

kb() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$server_pid/status"; }
echo "before upload: VmRSS $(kb VmRSS) kB, VmHWM $(kb VmHWM) kB"
curl -s -w '\nupload: HTTP %{http_code} in %{time_total} s\n' \
  -F "file=@$work/recording.wav;filename=recording.wav;type=audio/wav" \
  "http://127.0.0.1:$port/api/admin/upload"
echo "after upload:  VmRSS $(kb VmRSS) kB, VmHWM $(kb VmHWM) kB (peak during the upload)"
