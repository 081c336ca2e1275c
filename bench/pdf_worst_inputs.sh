#!/usr/bin/env bash
# PDF export of hostile stories: time of the export and the server's peak memory for each case,
# one fresh server per case. Cases the server now refuses at save (a 1,000,000-character title, a
# 16000x16000 photo) are written straight into the store, as stories saved before the limits.
# Usage: bench/pdf_worst_inputs.sh [path/to/quillet-server] [seconds allowed per export, default 120]
# Needs curl, python3 and poppler-utils (pdftotext, pdfinfo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
limit="${2:-120}"
work=$(mktemp -d)
cleanup() { [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

start_server() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  base="http://127.0.0.1:$port"
  rm -rf "$work/data"
  SINGLE_USER_MODE=true HOST=127.0.0.1 PORT=$port DATA_DIR="$work/data" PUBLIC_DIR="$here/../resources/public" \
    "$bin" >"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -fs "$base/api/session" >/dev/null && break; sleep 0.1; done
}
stop_server() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=; }

# Writes the story body of case $1 to $work/story.json (and the photo file for the photo case).
python3 - "$work" <<'PY'
import json, struct, sys, zlib
work = sys.argv[1]
def png(w, h):
    raw = zlib.compress((b"\0" + b"\0" * ((w + 7) // 8)) * h, 9)
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0)) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")
open(f"{work}/huge.png", "wb").write(png(16000, 16000))
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
para = " ".join(words[i % len(words)] for i in range(50000))[:300000]
nested = "".join("<ul><li>level %d" % i for i in range(30)) + "</li></ul>" * 30
cases = {
    "paragraph-300k": {"transcript": "<p>" + para + "</p>"},
    "word-100k": {"transcript": "<p>" + "a" * 100000 + "</p>"},
    "title-1M": {"storyName": "t" * 1000000},
    "accents-100k": {"transcript": "<p>a" + "\u0301" * 100000 + " end</p>"},
    "list-30-levels": {"transcript": nested},
    "photo-16000x16000": {"photo": True},
}
for name, c in cases.items():
    story = {"status": "published", "userName": "Ana", "storyName": "Bench", "place": "Porto",
             "category": "Bench", "summary": "", "startDate": "1990", "endDate": "",
             "chapters": [{"key": "chapter1", "label": "One", "required": True}],
             "recordings": {"chapter1": {"url": None, "transcript": c.get("transcript", "<p>x</p>"),
                                         "includeAudio": False, "includeTranscript": True, "photos": []}}}
    json.dump({"story": story, "title": c.get("storyName"), "photo": c.get("photo", False)},
              open(f"{work}/{name}.json", "w"))
PY

# Stores case $1 and answers the story id.
store_case() {
  python3 - "$work" "$1" "$base" <<'PY'
import json, shutil, sqlite3, sys, urllib.request
work, name, base = sys.argv[1:4]
case = json.load(open(f"{work}/{name}.json"))
story = case["story"]
db = sqlite3.connect(f"{work}/data/quillet.db", timeout=30)
if case["photo"]:
    shutil.copy(f"{work}/huge.png", f"{work}/data/uploads/HugeBenchPhoto0000000.png")
    db.execute("INSERT INTO media (name, kind, mime, size, created_at) VALUES (?, 'photo', 'image/png', 1, '2026-01-01T00:00:00.000Z')",
               ("HugeBenchPhoto0000000.png",))
    db.commit()
    story["recordings"]["chapter1"]["photos"] = ["/uploads/HugeBenchPhoto0000000.png"]
req = urllib.request.Request(base + "/api/admin/stories", json.dumps(story).encode(),
                             {"Content-Type": "application/json"})
sid = json.load(urllib.request.urlopen(req))["id"]
if case["title"]:
    doc = json.loads(db.execute("SELECT doc FROM stories WHERE id = ?", (sid,)).fetchone()[0])
    doc["storyName"] = case["title"]
    db.execute("UPDATE stories SET doc = ?, story_name = ? WHERE id = ?", (json.dumps(doc), case["title"], sid))
    db.commit()
print(sid)
PY
}

printf '%-20s %12s %14s %8s %s\n' case "export s" "peak memory" pages "text"
for name in paragraph-300k word-100k title-1M accents-100k list-30-levels photo-16000x16000; do
  start_server
  id=$(store_case "$name")
  t=$(curl -s -o "$work/out.pdf" -w '%{time_total}' --max-time "$limit" "$base/api/admin/stories/$id/export/pdf" || echo "> $limit (stopped)")
  peak=$(awk '/VmHWM/ {print $2 / 1024 " MB"}' "/proc/$pid/status")
  pages=$(pdfinfo "$work/out.pdf" 2>/dev/null | awk '/^Pages/ {print $2}' || true)
  chars=$(pdftotext -enc UTF-8 "$work/out.pdf" - 2>/dev/null | tr -d ' \n\f' | wc -m || true)
  printf '%-20s %12s %14s %8s %s\n' "$name" "$t" "$peak" "${pages:--}" "${chars:-0} characters extracted"
  stop_server
done

echo "== upload of the 16000x16000 PNG ($(stat -c %s "$work/huge.png") bytes) as a photo"
start_server
curl -s -o "$work/answer" -w '%{http_code} in %{time_total} s: ' -F "file=@$work/huge.png;type=image/png" \
  "$base/api/admin/upload-photo"
cat "$work/answer"; echo " (peak memory $(awk '/VmHWM/ {print $2 / 1024 " MB"}' "/proc/$pid/status"))"
stop_server
