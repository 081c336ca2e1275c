#!/usr/bin/env bash
# A large HTML export (a story with 20-minute takes, about 300 MB) saved by the desktop edition:
# the page runtime's download through the shell beside `curl -o` on the same address of the same
# real story server, alternately, in one run; with the shell's resident memory idle and its peak
# during each save. Usage:
#   QUILLET_BUILD_DIR=/path/to/build QUILLET_SERVER_BIN=/path/to/quillet-server RUNS=3 \
#     TAKES=6 bash bench/shell_export_download.sh
source "$(dirname "$0")/shell_common.sh"
source "$(dirname "$0")/shell_real.sh"
runs=${RUNS:-3}
takes=${TAKES:-6}
start_xvfb
start_listener
dir=$(prepare_real export)

echo "== a story with $takes takes of 20 minutes (16 kHz mono WAV)"
port=$(free_port)
start_server "$dir" "$port"
base=http://127.0.0.1:$port
sox -n -r 16000 -c 1 -b 16 "$work/take.wav" synth 1200 sine 440 vol 0.3
chapters="" recs=""
for i in $(seq 1 "$takes"); do
  url=$(curl -fs -F "file=@$work/take.wav;type=audio/wav;filename=recording.wav" "$base/api/admin/upload" |
    sed -E 's/.*"url":"([^"]+)".*/\1/')
  chapters+="{\"key\":\"chapter$i\",\"label\":\"Capítulo $i\",\"required\":$([[ $i == 1 ]] && echo true || echo false),\"place\":\"\",\"startDate\":\"\",\"endDate\":\"\"},"
  recs+="\"chapter$i\":{\"url\":\"$url\",\"transcript\":\"<p>Era uma vez.</p>\",\"includeAudio\":true,\"includeTranscript\":true,\"photos\":[]},"
done
story="{\"status\":\"published\",\"userName\":\"Ana\",\"storyName\":\"bench\",\"place\":\"\",\"category\":\"Família\",\"summary\":\"\",\"startDate\":\"1950\",\"endDate\":\"ongoing\",\"chapters\":[${chapters%,}],\"recordings\":{${recs%,}}}"
id=$(curl -fs -H 'Content-Type: application/json' -d "$story" "$base/api/admin/stories" | sed -E 's/.*"id":"([^"]+)".*/\1/')
curl -fs -X PUT -H 'Content-Type: application/json' -d '{"setupCompleted":true,"defaultLanguage":"en"}' \
  "$base/api/admin/settings" >/dev/null
stop_server
rm "$work/take.wav"
sed -e "s/STORY_ID/$id/" -e "s/REPORT_PORT/$report_port/" "$repo/bench/pages/export_download.js" \
  >"$dir/lib/Quillet/public/bench-export.js"
sed -i 's|</body>|<script src="bench-export.js"></script>\n</body>|' "$dir/lib/Quillet/public/index.html"

env $(real_env "$dir") "$dir/bin/quillet" >"$dir/shell.log" 2>&1 &
shell=$!
pids+=($shell)
wait_point /loaded/export >/dev/null
port=$(sed -nE 's|.*window opened on http://127.0.0.1:([0-9]+)/.*|\1|p' "$dir/shell.log" | head -1)
base=http://127.0.0.1:$port
address=$base/api/admin/stories/$id/export/html
sleep 3
idle_kb=$(rss_kb "$shell" VmRSS)

curl_ms=() shell_ms=() peak_kb=()
for n in $(seq "$runs"); do
  t0=$(now_ms)
  curl -fs -o "$work/curl.html" "$address"
  curl_ms+=($(($(now_ms) - t0)))
  size=$(stat -c %s "$work/curl.html")

  echo 5 >"/proc/$shell/clear_refs"  # the peak (VmHWM) starts again from now
  curl -fs -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"status\":\"published\",\"userName\":\"b\",\"storyName\":\"cue-$n\",\"place\":\"\",\"category\":\"\",\"summary\":\"\",\"startDate\":\"\",\"endDate\":\"\",\"chapters\":[{\"key\":\"chapter1\",\"label\":\"c\",\"required\":true,\"place\":\"\",\"startDate\":\"\",\"endDate\":\"\"}],\"recordings\":{}}" \
    "$base/api/admin/stories"
  until line=$(grep -E " /(saved|failed)/$n/" "$report_log"); do sleep 0.01; done
  [[ $line == *saved* ]] || { echo "the shell's save failed: $line" >&2; exit 1; }
  shell_ms+=("${line##*/}")
  peak_kb+=($(rss_kb "$shell" VmHWM))
  cmp -s "$work/curl.html" "$dir/downloads/$id.html" || { echo "the saved file differs from curl's" >&2; exit 1; }
  rm -f "$dir/downloads/$id.html" "$work/curl.html"
done
peak_above=()
for p in "${peak_kb[@]}"; do peak_above+=($(((p - idle_kb) / 1024))); done
echo "export: $((size / 1048576)) MB (HTML, $takes takes of 20 minutes)"
echo "save time (median of $runs): shell $(median "${shell_ms[@]}") ms [${shell_ms[*]}]," \
  "curl -o $(median "${curl_ms[@]}") ms [${curl_ms[*]}]"
echo "shell resident memory: idle $((idle_kb / 1024)) MB, peak during each save +${peak_above[*]} MB above idle"
