# Shared by the desktop end-to-end runs (sourced): the installed layout in a temporary root, a private
# Xvfb, a private PulseAudio whose default source is a pipe (the microphone), and the real shell.
# The pipe source gives pure digital silence while nothing writes into it; `start_speaking` feeds
# it espeak-ng speech at its real pace, over and over. The caller sets shell_bin, server_bin, here
# and repo first.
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

# The installed layout: bin/quillet beside bin/quillet-server, resources in lib/Quillet, the
# whisper-cli stand-in, and no speech model unless $1 is "with-model". The driver script $2 is
# loaded after the page script of each page named after it.
lay_out_installation() {
  local model=$1 driver=$2
  shift 2
  local res=$root/lib/Quillet
  mkdir -p "$root/bin" "$res/whisper" "$res/ffmpeg" "$res/node_modules" "$root/home" "$root/run" "$root/data" "$root/config"
  cp "$shell_bin" "$root/bin/quillet"
  cp "$server_bin" "$root/bin/quillet-server"
  cp -r "$repo/resources/public" "$res/public"
  cp "$driver" "$res/public/e2e-driver.js"
  for page in "$@"; do
    sed -i 's|^  <script src="common.js"></script>$|&\n  <script src="e2e-driver.js"></script>|' "$res/public/$page"
  done
  cp "$repo/server/tests/standins/whisper-cli" "$res/whisper/whisper-cli"
  [[ "$model" == with-model ]] && printf 'lmgg-and-weights' >"$res/whisper/ggml-base.bin"
  ln -s "$(command -v ffmpeg)" "$res/ffmpeg/ffmpeg"
}

start_display() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$root/display" 2>/dev/null &
  pids+=($!)
  until_ok 20 test -s "$root/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$root/display")"
}

# A private PulseAudio whose default source is the pipe $root/mic, silent until start_speaking.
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
}

start_speaking() {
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

# Starts the shell; sets `shell_pid`, and `api` to the story server's address once it listens.
start_shell() {
  env XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/home/cache" \
    GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$root/bin/quillet" >"$root/shell.out" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  until_ok 30 grep -q 'listening on http://127.0.0.1:' "$root/shell.out" || fail "the story server did not start"
  port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$root/shell.out" | head -1 | grep -o '[0-9]*$')
  api="http://127.0.0.1:$port"
}

# The id and name of the first story whose name starts with one of the given prefixes.
saved_story() {
  curl -sf "$api/api/admin/stories" | python3 -c '
import json, sys
for s in json.load(sys.stdin):
    if s.get("storyName", "").startswith(tuple(sys.argv[1:])): print(s["id"], s["storyName"]); break
' "$@" | grep .
}

# True once the editor has a take open on the server (recording has started).
take_open() {
  curl -sf "$api/api/admin/takes?storyId=" | python3 -c 'import json, sys; sys.exit(0 if json.load(sys.stdin) else 1)'
}

# Checks the chapter1 take of story $1: a 16 kHz mono WAV of at least $2 seconds that is not silent.
# Sets `transcript`, `seconds` and `peak`.
check_take() {
  local story url
  story=$(curl -sf "$api/api/admin/stories/$1")
  transcript=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["recordings"]["chapter1"]["transcript"])' "$story")
  url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["recordings"]["chapter1"]["url"])' "$story")
  curl -sf "$api$url" -o "$root/take.wav" || fail "the take $url cannot be read"
  [[ "$(soxi -r "$root/take.wav")" == 16000 && "$(soxi -c "$root/take.wav")" == 1 ]] || fail "the take is not 16 kHz mono: $(soxi "$root/take.wav")"
  seconds=$(soxi -D "$root/take.wav")
  awk -v s="$seconds" -v min="$2" 'BEGIN { exit !(s >= min) }' || fail "the take lasts only $seconds s"
  peak=$(sox "$root/take.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
  awk -v p="$peak" 'BEGIN { exit !(p >= 0.05) }' || fail "the take is silent (peak $peak)"
}
