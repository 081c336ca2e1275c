#!/usr/bin/env bash
# A new user's first run in the real desktop window, end to end: no language and no speech model;
# first_run_driver.js picks Portuguese, installs the model offered next from a file, skips the AI
# key, records a chapter from the PulseAudio virtual microphone and waits for its transcript. Prints
# the moments it passed, in ms from the shell's launch. Usage: first_run.sh SHELL_BINARY
# SERVER_BINARY [WHISPER_CLI] (the real program, with a tiny random-weight model; the stand-in when
# left out).
set -euo pipefail
shell_bin=$(realpath "$1")
server_bin=$(realpath "$2")
whisper=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
source "$here/session.sh"

lay_out_installation no-model "$here/first_run_driver.js" index.html new-story.html
python3 "$repo/server/tests/support/make_tiny_model.py" "$root/lib/Quillet/public/e2e-model.bin"
[[ -n "$whisper" ]] && cp "$(realpath "$whisper")" "$root/lib/Quillet/whisper/whisper-cli"
start_display
start_microphone
start_speaking
launched=$(date +%s%3N)
start_shell
until_ok 240 saved_story "First run: " e2e-failure || fail "the first run saved nothing"
read -r id name < <(saved_story "First run: " e2e-failure)
[[ "$name" == "First run: "* ]] || fail "the first run reported: $name"
speech=$(curl -sf "$api/api/admin/speech")
python3 -c 'import json,sys; s=json.loads(sys.argv[1]); sys.exit(0 if s["modelFound"] and s["modelSource"] == "user" else 1)' "$speech" \
  || fail "no model installed in the user's folder: $speech"
python3 - "$launched" "${name#First run: }" <<'PY'
import json, sys
launched, marks = int(sys.argv[1]), json.loads(sys.argv[2])
for key, at in sorted(marks.items(), key=lambda kv: kv[1]):
    print(f"{key:16} {(at - launched) / 1000:7.2f} s")
PY
echo "PASS: first launch to the first transcript on screen in the desktop window"
