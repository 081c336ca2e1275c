#!/usr/bin/env bash
# PDF export of a 10-chapter story with 40 photos: time (hyperfine) and size of our PDF export,
# side by side with Debian's Chromium printing our HTML export of the same story to PDF, in the
# same run; plus the server's peak memory after the exports.
# Usage: bench/pdf_export.sh [path/to/quillet-server] [runs, default 5]
# Needs hyperfine (QUILLET_BENCH=1 bash scripts/install-deps.sh), ffmpeg, sox, chromium, curl.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../binaries/quillet-server}")"
runs="${2:-5}"
source "$here/lib/server.sh"
work=$(mktemp -d)
trap stop_all EXIT
start_server "$bin" "$work/data" FFMPEG_BIN=/usr/bin/ffmpeg

echo "== making 40 photos (2400x1800: 32 JPEG, 4 PNG, 4 WebP) and 10 recordings of 30 s"
patterns=(testsrc2 mandelbrot smptehdbars rgbtestsrc cellauto life)
upload() {  # path file type -> url
  curl -fs -F "file=@$2;type=$3" "$base$1" | sed -E 's/.*"url":"([^"]+)".*/\1/'
}
photos=()
for i in $(seq 0 39); do
  ext=jpg type=image/jpeg
  ((i % 10 == 8)) && ext=png type=image/png
  ((i % 10 == 9)) && ext=webp type=image/webp
  src="${patterns[$((i % ${#patterns[@]}))]}"
  ffmpeg -nostdin -loglevel error -f lavfi -i "$src=size=2400x1800:rate=1" -ss "$i" -frames:v 1 \
    -q:v 3 "$work/photo$i.$ext"
  photos+=("$(upload /api/admin/upload-photo "$work/photo$i.$ext" "$type")")
done
recordings=()
for i in $(seq 0 9); do
  sox -n -r 48000 -c 1 "$work/rec$i.wav" synth 30 sine $((200 + 40 * i)) vol 0.3
  ffmpeg -nostdin -loglevel error -i "$work/rec$i.wav" -c:a libopus -b:a 32k "$work/rec$i.ogg"
  recordings+=("$(upload /api/admin/upload "$work/rec$i.ogg" audio/ogg)")
done

text='<p>Quando a minha avó <b>Conceição</b> chegou a São Paulo em 1950, trazia só uma mala, '
text+='uma fotografia do pai e a certeza de que <i>não voltaria</i>. Trabalhou numa padaria da Mooca, '
text+='aprendeu a fazer pão de queijo e, aos domingos, escrevia cartas que nunca enviava.</p>'
text+='<p>Mais tarde, já com <u>três filhos</u>, abriu a própria confeitaria. O que ela dizia sempre:</p>'
text+='<ul><li>trabalhar com as mãos é uma honra;</li><li>a família vem primeiro;</li>'
text+='<li>nunca esquecer de onde se veio.</li></ul>'
text+='<p>Esta é a história dela, contada por mim, com as palavras de que me lembro e as que inventei '
text+='para preencher o silêncio. Perché la memoria è così: più forte delle date, più debole dei volti.</p>'
chapters="" recs=""
for i in $(seq 0 9); do
  key="chapter$((i + 1))"
  p=$(printf '"%s",' "${photos[@]:$((i * 4)):4}")
  chapters+="{\"key\":\"$key\",\"label\":\"Capítulo $((i + 1)): uma lembrança\",\"required\":$([[ $i == 0 ]] && echo true || echo false),\"place\":\"São Paulo\",\"startDate\":\"19$((50 + i))\",\"endDate\":\"\"},"
  recs+="\"$key\":{\"url\":\"${recordings[$i]}\",\"transcript\":\"$text$text\",\"includeAudio\":true,\"includeTranscript\":true,\"photos\":[${p%,}]},"
done
story="{\"status\":\"published\",\"userName\":\"Ana Lima\",\"storyName\":\"Memórias da Mooca\",\"place\":\"São Paulo\",\"category\":\"Família\",\"summary\":\"Uma vida entre pães e cartas.\",\"startDate\":\"1950\",\"endDate\":\"ongoing\",\"chapters\":[${chapters%,}],\"recordings\":{${recs%,}}}"
id=$(curl -fs -H 'Content-Type: application/json' -d "$story" "$base/api/admin/stories" | sed -E 's/.*"id":"([^"]+)".*/\1/')
curl -fs -o "$work/story.pdf" "$base/api/admin/stories/$id/export/pdf"
curl -fs -o "$work/story.html" "$base/api/admin/stories/$id/export/html"
chrome=(chromium --headless=new --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$work/chrome")
"${chrome[@]}" --print-to-pdf="$work/chromium.pdf" "file://$work/story.html" 2>/dev/null

echo "== time"
hyperfine --warmup 1 --runs "$runs" \
  -n "quillet PDF export (HTTP)" "curl -fs -o /dev/null $base/api/admin/stories/$id/export/pdf" \
  -n "chromium --print-to-pdf of the HTML export" \
  "${chrome[*]} --print-to-pdf=$work/chromium.pdf file://$work/story.html"
echo "== server CPU time per PDF export (wall time above depends on the machine's load)"
cpu() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
before=$(cpu)
for _ in $(seq "$runs"); do curl -fs -o /dev/null "$base/api/admin/stories/$id/export/pdf"; done
echo "$(( ($(cpu) - before) * 1000 / $(getconf CLK_TCK) / runs )) ms"
echo "== size"
printf '%-40s %8s KB, %s pages, %s images\n' \
  "quillet PDF" "$(($(stat -c %s "$work/story.pdf") / 1024))" \
  "$(pdfinfo "$work/story.pdf" | awk '/^Pages/ {print $2}')" "$(($(pdfimages -list "$work/story.pdf" | wc -l) - 2))" \
  "chromium PDF of the HTML export" "$(($(stat -c %s "$work/chromium.pdf") / 1024))" \
  "$(pdfinfo "$work/chromium.pdf" | awk '/^Pages/ {print $2}')" "$(($(pdfimages -list "$work/chromium.pdf" | wc -l) - 2))"
printf '%-40s %8s KB\n' "HTML export (media inside)" "$(($(stat -c %s "$work/story.html") / 1024))"
echo "== server peak memory: $(awk '/VmHWM/ {print $2, $3}' /proc/$server_pid/status)"
