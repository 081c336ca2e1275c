# Steps of the install test (install_test.sh), which sources this file and provides `work`,
# `pids`, `fail` and `repo`. Each step reports its faults with `fail`.

# check_package_files DEB: the package's metadata and the files it installs pass Debian's checks.
check_package_files() {
  local deb=$1 tree=$work/pkg
  dpkg-deb -x "$deb" "$tree"
  if command -v lintian >/dev/null; then
    lintian --fail-on error --suppress-tags-from-file "$repo/packaging/lintian-overrides" "$deb" \
      >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors"; }
  else
    fail "lintian is not installed (scripts/install-deps.sh installs it)"
  fi
  desktop-file-validate "$tree/usr/share/applications/com.orvelle.quillet.desktop" ||
    fail "the desktop entry is invalid"
  appstreamcli validate --no-net "$tree/usr/share/metainfo/com.orvelle.quillet.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "the metainfo is invalid"; }
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for need in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libgomp1 ffmpeg gstreamer1.0-plugins-good \
    gstreamer1.0-pulseaudio; do
    [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
  done
  [[ -x $tree/usr/lib/Quillet/whisper/whisper-cli ]] || fail "the package has no whisper-cli"
}

start_xvfb() {
  exec {xfd}<> <(:)
  Xvfb -displayfd "$xfd" -nolisten tcp -screen 0 1600x1200x24 2>/dev/null &
  pids+=($!)
  read -r -u "$xfd" display_number
  export DISPLAY=":$display_number"
}

# run_installed_shell USERDIR: starts /usr/bin/quillet as a user whose XDG folders are in USERDIR,
# and waits for the server it starts; sets shell_pid, server_pid and port.
run_installed_shell() {
  local user=$1
  HOME=$user/home XDG_DATA_HOME=$user/data XDG_CONFIG_HOME=$user/config \
    XDG_CACHE_HOME=$user/home/.cache NO_AT_BRIDGE=1 /usr/bin/quillet >"$work/shell.log" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  server_pid=""
  for _ in $(seq 300); do
    server_pid=$(pgrep -P "$shell_pid" -x quillet-server || true)
    [[ -n $server_pid ]] && grep -q 'window opened on' "$work/shell.log" && break
    sleep 0.1
  done
  [[ -n $server_pid ]] || { cat "$work/shell.log"; fail "the shell started no server"; exit 1; }
  pids+=($server_pid)
  port=$(tr '\0' '\n' <"/proc/$server_pid/environ" | sed -n 's/^PORT=//p')
}

# check_server_environment USERDIR: the server runs from /usr/bin with the installed resources.
check_server_environment() {
  local user=$1 env_file=$work/server.env
  tr '\0' '\n' <"/proc/$server_pid/environ" >"$env_file"
  [[ $(readlink "/proc/$server_pid/exe") == /usr/bin/quillet-server ]] ||
    fail "the server is not /usr/bin/quillet-server"
  local expected=(
    "DATA_DIR=$user/data/com.orvelle.quillet" "PUBLIC_DIR=/usr/lib/Quillet/public"
    "NODE_MODULES_DIR=/usr/lib/Quillet/node_modules" "WHISPER_BIN=/usr/lib/Quillet/whisper/whisper-cli"
    "WHISPER_MODEL=/usr/lib/Quillet/whisper/ggml-base.bin" "FFMPEG_BIN=/usr/lib/Quillet/ffmpeg/ffmpeg"
    "SINGLE_USER_MODE=true" "HOST=127.0.0.1")
  for line in "${expected[@]}"; do
    grep -qxF "$line" "$env_file" || fail "the server's environment lacks $line"
  done
  [[ -f $user/data/com.orvelle.quillet/quillet.db ]] || fail "no database in the user's data folder"
}

# The window's pixels: how many distinct grey levels the top-left 1280x900 of the screen shows.
screen_levels() {
  ffmpeg -loglevel quiet -f x11grab -video_size 1280x900 -i "$DISPLAY" -frames:v 1 \
    -vf scale=640:450:flags=neighbor -f rawvideo -pix_fmt gray - 2>/dev/null |
    python3 -c 'import sys; print(len(set(sys.stdin.buffer.read())))'
}

# Waits until the window shows a drawn page (many grey levels: text and images, not a blank
# window); fails after 60 s.
wait_for_gallery() {
  for _ in $(seq 240); do
    (($(screen_levels) > 16)) && return 0
    sleep 0.25
  done
  return 1
}

api() {  # api METHOD PATH [JSON]: the answer's body; fails on a status of 400 or more
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} \
    "http://127.0.0.1:$port$2"
}

check_story_and_transcription() {
  api GET /index.html | grep -q '<html' || fail "the gallery page is not served"
  local story id wav url job status
  story='{"status":"published","userName":"Ana","storyName":"Installed","place":"Porto",
    "category":"Family","summary":"","startDate":"1998","endDate":"",
    "chapters":[{"key":"chapter1","label":"One","required":true}],"recordings":{"chapter1":null}}'
  id=$(api POST /api/admin/stories "$story" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])') ||
    { fail "the story was not saved"; return; }
  api GET "/api/stories/$id" | grep -q '"Installed"' || fail "the saved story is not published"

  wav=$work/speech.wav
  espeak-ng -w "$wav" "My grandmother sailed to Lisbon"
  url=$(curl -sf -F "file=@$wav;filename=recording.wav;type=audio/wav" \
    "http://127.0.0.1:$port/api/admin/upload" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])') ||
    { fail "the recording was not uploaded"; return; }
  job=$(api POST /api/admin/transcribe/start "{\"url\":\"$url\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["jobId"])')
  for _ in $(seq 600); do
    status=$(api GET "/api/admin/transcribe/$job/status")
    [[ $status == *'"done":true'* ]] && break
    sleep 0.1
  done
  [[ $status == *'"done":true'* && $status == *'"transcript"'* && $status != *'"error"'* ]] ||
    fail "the recording was not transcribed by the installed programs: $status"
}

stop_installed_shell() {
  kill "$shell_pid" 2>/dev/null || true
  wait "$shell_pid" 2>/dev/null || true
  kill -9 "$server_pid" 2>/dev/null || true
}

# check_nothing_left_but_user_data DATADIR: the purge removed every installed file, not the data.
check_nothing_left_but_user_data() {
  local data=$1
  ! dpkg -s quillet >/dev/null 2>&1 || fail "the package is still known to dpkg after the purge"
  for path in /usr/bin/quillet /usr/bin/quillet-server /usr/lib/Quillet \
    /usr/share/applications/com.orvelle.quillet.desktop /usr/share/metainfo/com.orvelle.quillet.metainfo.xml \
    /usr/share/doc/quillet /usr/share/icons/hicolor/scalable/apps/com.orvelle.quillet.svg; do
    [[ ! -e $path ]] || fail "$path is left after the purge"
  done
  [[ -f $data/quillet.db && -f $data/speech/model.bin ]] || fail "the user's data was removed"
}
