#!/usr/bin/env bash
# Renders every icon of the application from icons/icon.svg: the desktop set in icons/ (PNG with
# transparent corners, .ico, .icns) and the web set in resources/public/assets/icons/ (RGB PNG, flattened
# on the tile's edge colour). The rendered files are committed; run this only after changing the drawing.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

SOURCE=icons/icon.svg
WEB=resources/public/assets/icons
TILE_EDGE='#B4452B'   # the outer colour of the tile's gradient in icon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert convert python3; do
  command -v "$tool" >/dev/null || { echo "render-icons: $tool is missing" >&2; exit 1; }
done

# render SIZE OUT: SIZE x SIZE with alpha, no time stamps (so a re-render of the same drawing is identical).
render() {
  rsvg-convert -w "$1" -h "$1" "$SOURCE" -o "$work/raw.png"
  convert "$work/raw.png" -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

# render_rgb SIZE OUT: SIZE x SIZE, 8-bit RGB without alpha.
render_rgb() {
  rsvg-convert -w "$1" -h "$1" "$SOURCE" -o "$work/raw.png"
  convert "$work/raw.png" -background "$TILE_EDGE" -alpha remove -alpha off -strip \
    -define png:exclude-chunks=date,time "PNG24:$2"
}

render 32 icons/32x32.png
render 128 icons/128x128.png
render 256 icons/128x128@2x.png

mkdir -p "$WEB"
render_rgb 32 "$WEB/favicon-32.png"
render_rgb 180 "$WEB/apple-touch-icon.png"
render_rgb 192 "$WEB/icon-192.png"
render_rgb 512 "$WEB/icon-512.png"

for size in 16 24 32 48 64 128 256 512 1024; do render "$size" "$work/$size.png"; done
convert "$work"/{16,24,32,48,64,128,256}.png icons/icon.ico

# icon.icns: the 'icns' container of PNG entries (type, big-endian length including the 8-byte header).
python3 - "$work" icons/icon.icns <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
types = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512),
         ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256), ("ic14", 512)]
body = b""
for kind, size in types:
    data = open(f"{work}/{size}.png", "rb").read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
with open(out, "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY

echo "render-icons: wrote icons/ and $WEB/"
