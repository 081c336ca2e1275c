#!/usr/bin/env bash
# Overhead of the transcription pipeline (upload already done; job start, ffmpeg conversion,
# whisper-cli, status polling) over the speech-to-text program alone, on the same 5-minute
# recording. No speech model exists here, so the whisper-cli stand-in of the tests plays the
# program, working QUILLET_STANDIN_RTF seconds per second of audio (default 0.02: 6 s for 5 min).
# Usage: bench/transcription_overhead.sh [path/to/quillet-server] [runs, default 5]
# Needs hyperfine (QUILLET_BENCH=1 bash scripts/install-deps.sh), ffmpeg, sox, curl.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
runs="${2:-5}"
standin="$here/../server/tests/standins/whisper-cli"
export QUILLET_STANDIN_RTF="${QUILLET_STANDIN_RTF:-0.02}"
source "$here/lib/server.sh"
work=$(mktemp -d)
trap stop_all EXIT

echo "== a 5-minute recording as a browser makes it (Opus in WebM, 48 kHz)"
sox -n -r 48000 -c 1 "$work/noise.wav" synth 300 pinknoise vol 0.2
ffmpeg -nostdin -loglevel error -i "$work/noise.wav" -c:a libopus -b:a 32k "$work/recording.webm"
ffmpeg -nostdin -loglevel error -i "$work/recording.webm" -ar 16000 -ac 1 -c:a pcm_s16le "$work/16k.wav"
printf 'lmgg' > "$work/ggml-base.bin"

start_server "$bin" "$work/data" FFMPEG_BIN=/usr/bin/ffmpeg WHISPER_BIN="$standin" \
  WHISPER_MODEL="$work/ggml-base.bin"
url=$(curl -fs -F "file=@$work/recording.webm;type=audio/webm" "$base/api/admin/upload" |
  sed -E 's/.*"url":"([^"]+)".*/\1/')

cat > "$work/job.sh" <<JOB
#!/usr/bin/env bash
# One job through the server: start, then poll every 100 ms until done.
set -euo pipefail
job=\$(curl -fs -H 'Content-Type: application/json' -d '{"url":"$url"}' $base/api/admin/transcribe/start |
  sed -E 's/.*"jobId":"([^"]+)".*/\1/')
until curl -fs $base/api/admin/transcribe/\$job/status | grep -q '"done":true'; do sleep 0.1; done
JOB
chmod +x "$work/job.sh"

hyperfine --warmup 1 --runs "$runs" \
  -n "speech-to-text alone (16 kHz WAV ready)" \
  "$standin -m $work/ggml-base.bin -f $work/16k.wav -l auto -t $(nproc) -pp -otxt -of $work/alone -np" \
  -n "ffmpeg conversion alone" \
  "ffmpeg -nostdin -loglevel error -y -i $work/recording.webm -ar 16000 -ac 1 -c:a pcm_s16le $work/c.wav" \
  -n "whole job through quillet-server" "$work/job.sh"
