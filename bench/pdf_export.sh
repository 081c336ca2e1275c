#!/usr/bin/env bash
# PDF export of a 10-chapter story with 40 photos: time (hyperfine), server CPU time, peak memory
# and size of the book PDF (A4 and A5), beside an older server's PDF of the same story (today's
# layout, when given) and Debian's Chromium printing our HTML export of it to PDF.
# Usage: bench/pdf_export.sh [path/to/quillet-server] [runs, default 5] [older quillet-server]
# Needs hyperfine (QUILLET_BENCH=1 bash scripts/install-deps.sh), ffmpeg, sox, chromium, curl.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
runs="${2:-5}"
older="${3:+$(realpath "$3")}"
source "$here/lib/server.sh"
work=$(mktemp -d)
trap stop_all EXIT
echo "== making 40 photos (2400x1800: 32 JPEG, 4 PNG, 4 WebP) and 10 recordings of 30 s"
patterns=(testsrc2 mandelbrot smptehdbars rgbtestsrc cellauto life)
for i in $(seq 0 39); do
  ext=jpg
  ((i % 10 == 8)) && ext=png
  ((i % 10 == 9)) && ext=webp
  src="${patterns[$((i % ${#patterns[@]}))]}"
  ffmpeg -nostdin -loglevel error -f lavfi -i "$src=size=2400x1800:rate=1" -ss "$i" -frames:v 1 \
    -q:v 3 "$work/photo$i.$ext"
done
for i in $(seq 0 9); do
  sox -n -r 48000 -c 1 "$work/rec$i.wav" synth 30 sine $((200 + 40 * i)) vol 0.3
  ffmpeg -nostdin -loglevel error -i "$work/rec$i.wav" -c:a libopus -b:a 32k "$work/rec$i.ogg"
done

upload() {  # path file type -> url
  curl -fs -F "file=@$2;type=$3" "$base$1" | sed -E 's/.*"url":"([^"]+)".*/\1/'
}

# Uploads the media to the server at $base and saves the story there; sets id.
make_story() {
  local photos=() recordings=() i ext type
  for i in $(seq 0 39); do
    ext=jpg type=image/jpeg
    ((i % 10 == 8)) && ext=png type=image/png
    ((i % 10 == 9)) && ext=webp type=image/webp
    photos+=("$(upload /api/admin/upload-photo "$work/photo$i.$ext" "$type")")
  done
  for i in $(seq 0 9); do recordings+=("$(upload /api/admin/upload "$work/rec$i.ogg" audio/ogg)"); done
  text='<p>Quando a minha avó <b>Conceição</b> chegou a São Paulo em 1950, trazia só uma mala, '
  text+='uma fotografia do pai e a certeza de que <i>não voltaria</i>. Trabalhou numa padaria da Mooca, '
  text+='aprendeu a fazer pão de queijo e, aos domingos, escrevia cartas que nunca enviava.</p>'
  text+='<p>Mais tarde, já com <u>três filhos</u>, abriu a própria confeitaria. O que ela dizia sempre:</p>'
  text+='<ul><li>trabalhar com as mãos é uma honra;</li><li>a família vem primeiro;</li>'
  text+='<li>nunca esquecer de onde se veio.</li></ul>'
  text+='<p>Esta é a história dela, contada por mim, com as palavras de que me lembro e as que inventei '
  text+='para preencher o silêncio. Perché la memoria è così: più forte delle date, più debole dei volti.</p>'
  local chapters="" recs="" key p story
  for i in $(seq 0 9); do
    key="chapter$((i + 1))"
    p=$(printf '"%s",' "${photos[@]:$((i * 4)):4}")
    chapters+="{\"key\":\"$key\",\"label\":\"Capítulo $((i + 1)): uma lembrança\",\"required\":$([[ $i == 0 ]] && echo true || echo false),\"place\":\"São Paulo\",\"startDate\":\"19$((50 + i))\",\"endDate\":\"\"},"
    recs+="\"$key\":{\"url\":\"${recordings[$i]}\",\"transcript\":\"$text$text\",\"includeAudio\":true,\"includeTranscript\":true,\"photos\":[${p%,}]},"
  done
  story="{\"status\":\"published\",\"userName\":\"Ana Lima\",\"storyName\":\"Memórias da Mooca\",\"place\":\"São Paulo\",\"category\":\"Família\",\"summary\":\"Uma vida entre pães e cartas.\",\"startDate\":\"1950\",\"endDate\":\"ongoing\",\"chapters\":[${chapters%,}],\"recordings\":{${recs%,}}}"
  id=$(curl -fs -H 'Content-Type: application/json' -d "$story" "$base/api/admin/stories" | sed -E 's/.*"id":"([^"]+)".*/\1/')
}

# Peak memory of a fresh server (same data) over `runs` exports of $1: prints "KB".
export_peak() {  # path-and-query
  local data="$2"
  start_server "$3" "$data" FFMPEG_BIN=/usr/bin/ffmpeg
  for _ in $(seq "$runs"); do curl -fs -o /dev/null "$base$1"; done
  awk '/VmHWM/ {print $2}' "/proc/$server_pid/status"
  stop_server
}

# CPU time (ms) per export of $1 by the running server.
export_cpu() {
  local before
  cpu() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
  before=$(cpu)
  for _ in $(seq "$runs"); do curl -fs -o /dev/null "$base$1"; done
  echo "$(( ($(cpu) - before) * 1000 / $(getconf CLK_TCK) / runs ))"
}

pdf_facts() {  # file label
  printf '%-44s %8s KB, %3s pages, %3s images\n' "$2" "$(($(stat -c %s "$1") / 1024))" \
    "$(pdfinfo "$1" | awk '/^Pages/ {print $2}')" "$(($(pdfimages -list "$1" | wc -l) - 2))"
}

start_server "$bin" "$work/data" FFMPEG_BIN=/usr/bin/ffmpeg
make_story

path="/api/admin/stories/$id/export"
curl -fs -o "$work/book-a4.pdf" "$base$path/pdf"
curl -fs -o "$work/book-a5.pdf" "$base$path/pdf?pageSize=a5"
curl -fs -o "$work/story.html" "$base$path/html"
chrome=(chromium --headless=new --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$work/chrome")
"${chrome[@]}" --print-to-pdf="$work/chromium.pdf" "file://$work/story.html" 2>/dev/null
cpu_a4=$(export_cpu "$path/pdf") cpu_a5=$(export_cpu "$path/pdf?pageSize=a5")
new_base=$base
commands=(-n "book PDF, A4 (HTTP)" "curl -fs -o /dev/null $new_base$path/pdf"
  -n "book PDF, A5 (HTTP)" "curl -fs -o /dev/null '$new_base$path/pdf?pageSize=a5'"
  -n "chromium --print-to-pdf of the HTML export"
  "${chrome[*]} --print-to-pdf=$work/chromium.pdf file://$work/story.html")
new_pid=$server_pid
if [[ -n "$older" ]]; then  # a second server beside the first, with the same story
  start_server "$older" "$work/older" FFMPEG_BIN=/usr/bin/ffmpeg
  make_story
  old_path="/api/admin/stories/$id/export"
  curl -fs -o "$work/older.pdf" "$base$old_path/pdf"
  cpu_old=$(export_cpu "$old_path/pdf")
  commands+=(-n "older server's PDF (HTTP)" "curl -fs -o /dev/null $base$old_path/pdf")
fi
hyperfine --warmup 1 --runs "$runs" "${commands[@]}"
[[ -z "$older" ]] || stop_server
server_pid=$new_pid
stop_server

echo "== server CPU time per PDF export (wall time above depends on the machine's load)"
echo "book A4: $cpu_a4 ms, book A5: $cpu_a5 ms${older:+, older server: ${cpu_old:-?} ms}"
echo "== server peak memory (VmHWM of a fresh server after $runs exports)"
echo "book A4: $(export_peak "$path/pdf" "$work/data" "$bin") KB"
echo "book A5: $(export_peak "$path/pdf?pageSize=a5" "$work/data" "$bin") KB"
[[ -z "$older" ]] || echo "older server: $(export_peak "$old_path/pdf" "$work/older" "$older") KB"
echo "== size"
pdf_facts "$work/book-a4.pdf" "book PDF, A4"
pdf_facts "$work/book-a5.pdf" "book PDF, A5"
[[ -z "$older" ]] || pdf_facts "$work/older.pdf" "older server's PDF"
pdf_facts "$work/chromium.pdf" "chromium PDF of the HTML export"
printf '%-44s %8s KB\n' "HTML export (media inside)" "$(($(stat -c %s "$work/story.html") / 1024))"
