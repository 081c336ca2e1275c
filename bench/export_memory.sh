#!/usr/bin/env bash
# Peak memory of quillet-server (VmHWM from /proc, reset through clear_refs) while it sends the
# HTML export of a story with about 300 MB of recordings and two photos: one export, then two at
# once, each above the resident size before them. With a second binary (an older build), it runs
# the same on the same data folder and says whether both exports are the same bytes.
#
# Usage: bench/export_memory.sh [quillet-server] [older quillet-server] [MB of recordings, 300]
# Needs sox, curl and python3 (scripts/install-deps.sh); run as the server's owner.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
older="${2:-}"
mb=${3:-300}
chapters=10
limit="QUILLET_MAX_UPLOAD_MB=$((mb / chapters + 10))"  # one recording per request
source "$here/lib/server.sh"
work="$(mktemp -d)"
server_pid=
trap stop_all EXIT

upload() {  # path file name type
  curl -sf -F "file=@$2;filename=$3;type=$4" "$base$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])'
}

# Ten chapters, each with its own recording of mb/10 MB (noise: nothing compresses) and a photo.
make_story() {
  local each=$((mb * 1024 * 1024 / chapters / 32000))
  sox -n -r 16000 -c 1 -b 16 "$work/take.wav" synth "$each" whitenoise
  local photo
  photo=$(upload /api/admin/upload-photo "$here/../server/tests/data/photo.jpg" photo.jpg image/jpeg)
  local urls=()
  for ((i = 0; i < chapters; i++)); do
    urls+=("$(upload /api/admin/upload "$work/take.wav" recording.wav audio/wav)")
  done
  python3 - "$photo" "${urls[@]}" >"$work/story.json" <<'EOF'
import json, sys
photo, urls = sys.argv[1], sys.argv[2:]
chapters = [{"key": "chapter1" if i == 0 else f"chapter-{i}", "label": f"Part {i + 1}"}
            for i in range(len(urls))]
recordings = {c["key"]: {"url": u, "transcript": "<p>Words of part %d.</p>" % i,
                         "photos": [photo], "includeAudio": True, "includeTranscript": True}
              for i, (c, u) in enumerate(zip(chapters, urls))}
print(json.dumps({"status": "published", "userName": "Ana", "storyName": "Long story",
                  "place": "Porto", "category": "Family", "summary": "", "startDate": "1990",
                  "endDate": "", "chapters": chapters, "recordings": recordings}))
EOF
  curl -sf -H 'Content-Type: application/json' --data-binary "@$work/story.json" \
    "$base/api/admin/stories" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}

kb() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$server_pid/status"; }

# Runs `count` exports at once into out.N; prints the peak above the resident size before them.
measure() {  # label count
  sleep 0.5
  local idle
  idle=$(kb VmRSS)
  echo 5 >"/proc/$server_pid/clear_refs"  # VmHWM starts again from the present size
  local pids=()
  local started=$(date +%s.%N)
  for ((n = 1; n <= $2; n++)); do
    curl -sf -o "$work/out.$n" "$base/api/admin/stories/$id/export/html" & pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  local took
  took=$(python3 -c "import time; print(f'{time.time() - $started:.2f}')")
  printf '%-28s %d export(s): %s bytes each, %s s, idle VmRSS %d kB, VmHWM %d kB, peak above idle %d MB\n' \
    "$1" "$2" "$(stat -c %s "$work/out.1")" "$took" "$idle" "$(kb VmHWM)" $((($(kb VmHWM) - idle) / 1024))
}

start_server "$bin" "$work/data" "$limit"
id=$(make_story)
echo "story $id: $(du -sm "$work/data/uploads" | cut -f1) MB of uploads"
measure "$(basename "$bin")" 1
measure "$(basename "$bin")" 2
cmp -s "$work/out.1" "$work/out.2" || echo "two exports at once differ!"
digest=$(sha256sum <"$work/out.1")
stop_server

if [[ -n "$older" ]]; then
  start_server "$(realpath "$older")" "$work/data" "$limit"
  measure "older: $(basename "$older")" 1
  measure "older: $(basename "$older")" 2
  if [[ "$(sha256sum <"$work/out.1")" == "$digest" ]]; then
    echo "same bytes from both builds (sha256 ${digest%% *})"
  else
    echo "the builds' exports differ!"
  fi
  stop_server
fi
