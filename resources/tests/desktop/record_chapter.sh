#!/usr/bin/env bash
# The editor in the real desktop window, end to end: the shell under its own Xvfb starts the real
# story server (with the whisper-cli stand-in); a PulseAudio pipe source is the microphone. The take
# starts in silence: driver.js sees the chapter warn while it records; then the microphone speaks,
# the warning goes, and driver.js stops, waits for the transcript and saves. The story and its take
# are then read back from the server. The driver then types a sentence without saving, and the
# window is closed: the sentence must be in the story that the server kept.
# Usage: record_chapter.sh SHELL_BINARY SERVER_BINARY
set -euo pipefail
shell_bin=$(realpath "$1")
server_bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
source "$here/session.sh"

lay_out_installation with-model "$here/driver.js" new-story.html
printf '%s\n' '<!DOCTYPE html><meta charset="UTF-8"><title>Quillet</title>' \
  "<script>localStorage.setItem('quillet-lang', 'en'); location.replace('new-story.html');</script>" \
  >"$root/lib/Quillet/public/index.html"
start_display
start_microphone
start_shell
until_ok 60 take_open || fail "the editor started no take: $(saved_story e2e-failure || true)"
sleep 6 # silence, long enough for the warning
start_speaking
until_ok 150 saved_story "Desktop take" e2e-failure || fail "the editor saved no story"
read -r id name < <(saved_story "Desktop take" e2e-failure)
[[ "$name" == "Desktop take" ]] || fail "the editor reported: $name"

check_take "$id" 3
[[ "$transcript" == "<p>This is the story of my life.</p>"* ]] || fail "unexpected transcript: $transcript"
echo "PASS: a ${seconds} s take (peak $peak) from the virtual microphone became \"$transcript\" in story $id"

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
