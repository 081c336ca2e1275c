#!/usr/bin/env bash
# The editor in the real desktop window, end to end: the shell under its own Xvfb starts the real
# story server (with the whisper-cli stand-in); a PulseAudio pipe source fed with espeak-ng speech is
# the microphone; driver.js records a chapter, waits for the transcript and saves; the story and its
# take are then read back from the server. The driver then types a sentence without saving, and the
# window is closed: the sentence must be in the story that the server kept.
# Usage: record_chapter.sh SHELL_BINARY SERVER_BINARY
set -euo pipefail
shell_bin=$(realpath "$1")
server_bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
root=$(mktemp -d /tmp/quillet-e2e.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in shell.out pulse.log; do
    echo "---- $log" >&2
    tail -40 "$root/$log" >&2 2>/dev/null || true
  done
  exit 1
}

# Polls a command every 0.2 s until it succeeds, for at most $1 seconds.
until_ok() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# The installed layout: bin/quillet beside bin/quillet-server, resources in lib/Quillet.
lay_out_installation() {
  local res=$root/lib/Quillet
  mkdir -p "$root/bin" "$res/whisper" "$res/ffmpeg" "$res/node_modules" "$root/home" "$root/run" "$root/data" "$root/config"
  cp "$shell_bin" "$root/bin/quillet"
  cp "$server_bin" "$root/bin/quillet-server"
  cp -r "$repo/resources/public" "$res/public"
  cp "$here/driver.js" "$res/public/e2e-driver.js"
  sed -i 's|<script src="new-story.js"></script>|&\n  <script src="e2e-driver.js"></script>|' "$res/public/new-story.html"
  printf '%s\n' '<!DOCTYPE html><meta charset="UTF-8"><title>Quillet</title>' \
    "<script>localStorage.setItem('quillet-lang', 'en'); location.replace('new-story.html');</script>" \
    >"$res/public/index.html"
  cp "$repo/server/tests/standins/whisper-cli" "$res/whisper/whisper-cli"
  printf 'lmgg-and-weights' >"$res/whisper/ggml-base.bin"
  ln -s "$(command -v ffmpeg)" "$res/ffmpeg/ffmpeg"
}

start_display() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$root/display" 2>/dev/null &
  pids+=($!)
  until_ok 20 test -s "$root/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$root/display")"
}

# A private PulseAudio whose default source is a pipe fed with speech at its real pace.
start_microphone() {
  export HOME=$root/home XDG_RUNTIME_DIR=$root/run PULSE_SERVER=unix:$root/run/pulse.sock
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-native-protocol-unix socket=$root/run/pulse.sock auth-anonymous=1" \
    -L "module-null-sink sink_name=speakers" \
    -L "module-pipe-source source_name=mic file=$root/mic format=s16le rate=48000 channels=1" \
    >"$root/pulse.log" 2>&1 &
  pids+=($!)
  until_ok 20 pactl info || fail "PulseAudio did not start"
  until_ok 10 pactl set-default-source mic || fail "no virtual microphone"
  pactl set-default-sink speakers
  espeak-ng -w "$root/speech.wav" "Once upon a time I crossed the ocean on a small boat with my father."
  sox "$root/speech.wav" -t raw -r 48000 -c 1 -b 16 -e signed-integer "$root/speech.raw" pad 0 0.5
  python3 - "$root/speech.raw" "$root/mic" <<'EOF' &
import sys, time
speech = open(sys.argv[1], 'rb').read()
step = 9600  # 0.1 s of 48 kHz 16-bit mono
with open(sys.argv[2], 'wb', buffering=0) as mic:
    start, sent = time.monotonic(), 0
    while True:
        for i in range(0, len(speech), step):
            mic.write(speech[i:i + step])
            sent += 1
            time.sleep(max(0.0, start + sent * 0.1 - time.monotonic()))
EOF
  pids+=($!)
}

start_shell() {
  env XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/home/cache" \
    GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$root/bin/quillet" >"$root/shell.out" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  until_ok 30 grep -q 'listening on http://127.0.0.1:' "$root/shell.out" || fail "the story server did not start"
  port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$root/shell.out" | head -1 | grep -o '[0-9]*$')
  api="http://127.0.0.1:$port"
}

saved_story_id() {
  curl -sf "$api/api/admin/stories" | python3 -c '
import json, sys
for s in json.load(sys.stdin):
    if s.get("storyName", "").startswith(("Desktop take", "e2e-failure")): print(s["id"], s["storyName"]); break
' | grep .
}

lay_out_installation
start_display
start_microphone
start_shell
until_ok 150 saved_story_id || fail "the editor saved no story"
read -r id name < <(saved_story_id)
[[ "$name" == "Desktop take" ]] || fail "the editor reported: $name"

story=$(curl -sf "$api/api/admin/stories/$id")
transcript=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["recordings"]["chapter1"]["transcript"])' "$story")
url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["recordings"]["chapter1"]["url"])' "$story")
[[ "$transcript" == "<p>This is the story of my life.</p>"* ]] || fail "unexpected transcript: $transcript"
curl -sf "$api$url" -o "$root/take.wav" || fail "the take $url cannot be read"
[[ "$(soxi -r "$root/take.wav")" == 16000 && "$(soxi -c "$root/take.wav")" == 1 ]] || fail "the take is not 16 kHz mono: $(soxi "$root/take.wav")"
seconds=$(soxi -D "$root/take.wav")
awk -v s="$seconds" 'BEGIN { exit !(s >= 3) }' || fail "the take lasts only $seconds s"
echo "PASS: a ${seconds} s take from the virtual microphone became \"$transcript\" in story $id"

# The window's close: the page saves the sentence typed since, before the server ends with the shell.
typed_story() { curl -sf "$api/api/admin/stories" | grep -q '"e2e-typed"'; }
until_ok 60 typed_story || fail "the editor did not type the sentence"
kept_transcript() {
  curl -sf "$api/api/admin/stories/$id" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["recordings"]["chapter1"]["transcript"])'
}
# An autosave that ran meanwhile would prove nothing: the sentence must reach the server with the close.
[[ "$(kept_transcript)" != *"Typed just before"* ]] || fail "an autosave saved the sentence before the close; run again"
python3 "$here/close_window.py" Quillet || fail "the window could not be asked to close"
shell_gone() { ! kill -0 "$shell_pid" 2>/dev/null; }
until_ok 40 shell_gone || fail "the shell did not exit after its window closed"
data_dir=$(find "$root/data" -mindepth 1 -maxdepth 1 -type d | head -1)
env DATA_DIR="$data_dir" HOST=127.0.0.1 PORT="$port" SINGLE_USER_MODE=true "$root/bin/quillet-server" \
  >>"$root/shell.out" 2>&1 &
pids+=($!)
until_ok 30 curl -sf "$api/api/session" || fail "the story server did not start again"
kept=$(kept_transcript)
[[ "$kept" == *"Typed just before the window closed."* ]] || fail "the sentence typed before the close was lost: $kept"
echo "PASS: the sentence typed before the window closed was saved"
