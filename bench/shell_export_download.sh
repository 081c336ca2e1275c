#!/usr/bin/env bash
# A large HTML export (a story with 20-minute takes, about 300 MB) saved by the desktop edition:
# the page runtime's download through the shell beside `curl -o` on the same address of the same
# real story server, in one run. One untimed save of each warms the page cache and the server;
# then each run times both, in turns (curl first in even runs, the shell first in odd ones), and
# the figures are the medians of the runs and of each run's ratio, and the best of each. Also the shell's resident memory
# idle and its peak during each save, and the CPU time the shell's process tree (shell, WebKit's
# web and network processes; not the server) spent on each save. Usage:
#   QUILLET_BUILD_DIR=/path/to/build QUILLET_SERVER_BIN=/path/to/quillet-server RUNS=5 \
#     TAKES=6 bash bench/shell_export_download.sh
source "$(dirname "$0")/shell_common.sh"
source "$(dirname "$0")/shell_real.sh"
runs=${RUNS:-5}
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

# cpu_ticks PID...: user and system clock ticks spent so far by the processes.
cpu_ticks() {
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done
  echo "$total"
}

# save_with_curl: the export by curl -o; sets took_ms.
save_with_curl() {
  local t0
  t0=$(now_ms)
  curl -fs -o "$work/curl.html" "$address"
  took_ms=$(($(now_ms) - t0))
}

# save_with_shell N: publishes the cue story "cue-N", upon which the page saves the export through
# the shell; sets took_ms (as the page timed it), peak_kb and ticks (the shell tree's CPU).
save_with_shell() {
  local line tree before
  tree=$(tree_pids "$shell" | grep -vx "$(pgrep -P "$shell" -x quillet-server)")
  before=$(cpu_ticks $tree)
  echo 5 >"/proc/$shell/clear_refs"  # the peak (VmHWM) starts again from now
  curl -fs -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"status\":\"published\",\"userName\":\"b\",\"storyName\":\"cue-$1\",\"place\":\"\",\"category\":\"\",\"summary\":\"\",\"startDate\":\"\",\"endDate\":\"\",\"chapters\":[{\"key\":\"chapter1\",\"label\":\"c\",\"required\":true,\"place\":\"\",\"startDate\":\"\",\"endDate\":\"\"}],\"recordings\":{}}" \
    "$base/api/admin/stories"
  until line=$(grep -E " /(saved|failed)/$1/" "$report_log"); do sleep 0.01; done
  [[ $line == *saved* ]] || { echo "the shell's save failed: $line" >&2; exit 1; }
  took_ms=${line##*/}
  ticks=$(($(cpu_ticks $tree) - before))
  peak_kb=$(rss_kb "$shell" VmHWM)
}

# compare_and_clear: both files must hold the same bytes.
compare_and_clear() {
  size=$(stat -c %s "$work/curl.html")
  cmp -s "$work/curl.html" "$dir/downloads/$id.html" || { echo "the saved file differs from curl's" >&2; exit 1; }
  rm -f "$dir/downloads/$id.html" "$work/curl.html"
}

echo "machine load before: $(uptime | sed 's/.*load average/load average/')"
save_with_curl
save_with_shell 1
compare_and_clear
hz=$(getconf CLK_TCK)
curl_ms=() shell_ms=() ratios=() peak_above=() cpu_ms=()
for n in $(seq 2 $((runs + 1))); do
  if ((n % 2 == 0)); then
    save_with_curl; curl_took=$took_ms; save_with_shell "$n"
  else
    save_with_shell "$n"; shell_took=$took_ms; save_with_curl; curl_took=$took_ms; took_ms=$shell_took
  fi
  compare_and_clear
  curl_ms+=("$curl_took") shell_ms+=("$took_ms")
  ratios+=("$(awk -v s="$took_ms" -v c="$curl_took" 'BEGIN {printf "%.2f", s / c}')")
  peak_above+=($(((peak_kb - idle_kb) / 1024)))
  cpu_ms+=($((ticks * 1000 / hz)))
done
echo "machine load after: $(uptime | sed 's/.*load average/load average/')"
echo "export: $((size / 1048576)) MB (HTML, $takes takes of 20 minutes), $runs runs after one untimed save each"
echo "save time, median: shell $(median "${shell_ms[@]}") ms [${shell_ms[*]}]," \
  "curl -o $(median "${curl_ms[@]}") ms [${curl_ms[*]}]"
echo "shell / curl -o per run: [${ratios[*]}], median $(median "${ratios[@]}") (goal <= 1.30)"
best_shell=$(printf '%s\n' "${shell_ms[@]}" | sort -n | head -1)
best_curl=$(printf '%s\n' "${curl_ms[@]}" | sort -n | head -1)
echo "best of $runs: shell $best_shell ms, curl -o $best_curl ms," \
  "ratio $(awk -v s="$best_shell" -v c="$best_curl" 'BEGIN {printf "%.2f", s / c}')"
echo "shell tree CPU per save (shell, web and network processes): [${cpu_ms[*]}] ms"
echo "shell resident memory: idle $((idle_kb / 1024)) MB, peak during each save +${peak_above[*]} MB above idle (goal <= 32)"
