# Steps of the install test (install_test.sh), which sources this file and provides `work`,
# `pids`, `test_user`, `fail` and `repo`. Each step reports its faults with `fail`.

# stop_pids: ends the processes in `pids`, asking first (Xvfb then removes its display's lock).
stop_pids() {
  ((${#pids[@]})) || return 0
  kill "${pids[@]}" 2>/dev/null || true
  sleep 0.5
  kill -9 "${pids[@]}" 2>/dev/null || true
}

apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }

# install_package DEB: dpkg installs it, apt-get brings what it depends on (waiting for the
# package lock that other installs may hold).
install_package() {
  echo "installing $1"
  apt install --no-install-recommends "$1" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the package or its dependencies could not be installed"; exit 1; }
  dpkg -s quillet | grep -q '^Status: install ok installed' || fail "the package is not installed"
}

purge_package() { apt purge quillet; }

# make_test_user USERDIR: a new system user whose home and XDG folders are in USERDIR; sets
# test_user, uid and gid.
make_test_user() {
  local dir=$1
  test_user=quillet-it-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
  useradd --system --no-create-home --home-dir "$dir/home" --shell /usr/sbin/nologin "$test_user"
  mkdir -p "$dir"/{home,config,data,runtime}
  chmod 700 "$dir/runtime"
  chown -R "$test_user:" "$dir"
  uid=$(id -u "$test_user") gid=$(id -g "$test_user")
}

# check_package_files DEB: the package's metadata and the files it installs pass Debian's checks.
check_package_files() {
  local deb=$1 tree=$work/pkg
  dpkg-deb -x "$deb" "$tree"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" \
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
  local programs
  mapfile -t programs < <(find "$tree" -type f -perm -u+x -exec sh -c \
    'head -c 4 "$1" | grep -q "ELF" && echo "$1"' _ {} \;)
  bash "$(dirname "${BASH_SOURCE[0]}")/../check-hardening.sh" "${programs[@]}" ||
    fail "a program of the package lacks Debian's hardening"
}

start_xvfb() {
  exec {xfd}<> <(:)
  Xvfb -displayfd "$xfd" -nolisten tcp -screen 0 1600x1200x24 2>/dev/null &
  pids+=($!)
  disown
  read -r -t 30 -u "$xfd" display_number || { fail "Xvfb did not start"; exit 1; }
  export DISPLAY=":$display_number"
  python3 -c 'import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6"); x11.XOpenDisplay.restype = ctypes.c_void_p
sys.exit(0 if x11.XOpenDisplay(None) else 1)' || { fail "Xvfb does not accept clients on $DISPLAY"; exit 1; }
}

# start_model_server: a loopback web server that serves the generated tiny model as
# ggml-base.bin, and a model list naming its SHA-1; sets models_url and model_list.
start_model_server() {
  local dir=$work/models
  mkdir -p "$dir/files"
  python3 "$repo/server/tests/support/make_tiny_model.py" "$dir/files/ggml-base.bin"
  model_list=$dir/list.md
  printf '| Model | Disk | SHA |\n|---|---|---|\n| base | 142 MiB | %s |\n' \
    "$(sha1sum "$dir/files/ggml-base.bin" | cut -c1-40)" >"$model_list"
  chmod -R a+rX "$dir"
  exec {mfd}<> <(:)
  python3 -c '
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
os.write(int(sys.argv[2]), b"%d\n" % server.server_port)
server.serve_forever()' "$dir/files" "$mfd" 2>"$work/models.log" &
  pids+=($!)
  disown
  local model_port
  read -r -t 30 -u "$mfd" model_port || { fail "the model server did not start"; exit 1; }
  models_url=http://127.0.0.1:$model_port
}

# run_installed_shell USERDIR: starts /usr/bin/quillet as the test user, with an empty
# environment but for the display, the user's XDG folders and the model server; waits for the
# server it starts; sets shell_pid, server_pid and port. models_url may be empty.
run_installed_shell() {
  local user=$1
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$user/home" USER="$test_user" \
    XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/home/.cache" \
    XDG_RUNTIME_DIR="$user/runtime" NO_AT_BRIDGE=1 \
    ${models_url:+QUILLET_SPEECH_MODELS_URL="$models_url" QUILLET_SPEECH_MODEL_LIST="$model_list"} \
    /usr/bin/quillet >"$work/shell.log" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  disown
  server_pid=""
  for _ in $(seq 300); do
    server_pid=$(pgrep -P "$shell_pid" -x quillet-server || true)
    [[ -n $server_pid ]] && grep -q 'window opened on' "$work/shell.log" && break
    sleep 0.1
  done
  [[ -n $server_pid ]] || {
    cat "$work/shell.log"
    kill -0 "${pids[0]}" 2>/dev/null || echo "(Xvfb on $DISPLAY has ended)"
    fail "the shell started no server"
    exit 1
  }
  pids+=($server_pid)
  [[ $(stat -c %U "/proc/$server_pid") == "$test_user" ]] || fail "the server does not run as the user"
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

# wait_for_gallery [SINCE_MS]: waits until the window shows a drawn page (text and images, not a
# blank window) and prints the milliseconds since SINCE_MS (a Unix time); fails after 60 s.
wait_for_gallery() {
  python3 "$repo/packaging/tests/screen_painted.py" --timeout 60 ${1:+--since "$1"}
}

api() {  # api METHOD PATH [JSON]: the answer's body; fails on a status of 400 or more
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} \
    "http://127.0.0.1:$port$2"
}

json_field() {  # json_field NAME: the field NAME of the JSON object on standard input
  python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin).get(sys.argv[1])))' "$1"
}

# check_model_download DATADIR: with no model installed, the application says so, downloads the
# base model from the model server, checks it and keeps it in the user's data folder.
check_model_download() {
  local data=$1 state
  state=$(api GET /api/admin/speech) || { fail "the speech state is not answered"; return; }
  [[ $(json_field programFound <<<"$state") == true ]] || fail "the installed whisper-cli is not found"
  [[ $(json_field modelFound <<<"$state") == false ]] || fail "a model is found before any was installed"
  api POST /api/admin/speech/download '{"model":"base"}' >/dev/null || fail "the download did not start"
  for _ in $(seq 600); do
    state=$(api GET /api/admin/speech | json_field download | json_field state)
    [[ $state == '"done"' || $state == '"failed"' ]] && break
    sleep 0.1
  done
  [[ $state == '"done"' ]] || fail "the model download ended as $state: $(api GET /api/admin/speech)"
  state=$(api GET /api/admin/speech)
  [[ $(json_field modelSource <<<"$state") == '"user"' ]] || fail "the downloaded model is not the user's: $state"
  cmp -s "$data/speech/model.bin" "$work/models/files/ggml-base.bin" ||
    fail "the user's model is not the downloaded file"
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

# stop_installed_shell: ends the shell and its server; waits up to 10 s for both to be gone.
stop_installed_shell() {
  kill "$shell_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$shell_pid" "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
}

# note_package_paths DEB: lists the package's paths that are new to this machine (absent before
# the install) in $work/new-paths.
note_package_paths() {
  dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' | grep . |
    while read -r path; do [[ -e $path || -L $path ]] || echo "$path"; done >"$work/new-paths"
  grep -qx /usr/bin/quillet "$work/new-paths" || fail "/usr/bin/quillet existed before the install"
}

# check_nothing_left_but_user_data DATADIR: the purge removed every path the install brought,
# and left the user's data alone.
check_nothing_left_but_user_data() {
  local data=$1 path
  ! dpkg -s quillet >/dev/null 2>&1 || fail "the package is still known to dpkg after the purge"
  while read -r path; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after the purge"
  done <"$work/new-paths"
  [[ -f $data/quillet.db && -f $data/speech/model.bin ]] || fail "the user's data was removed"
}
