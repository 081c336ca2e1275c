#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need (as root; skips what is there).
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config googletest libgtest-dev
  # story server
  libcpp-httplib-dev libboost-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev libcurl4-openssl-dev
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev ffmpeg
  # library backups (tar) and their checksums (SHA-256 on the CPU's instructions)
  libarchive-dev libssl-dev
  # PDF export: fonts, the WebP photo loader, and the QR codes that lead to each chapter's voice
  fonts-dejavu-core webp-pixbuf-loader libqrencode-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libspdlog-dev libgdk-pixbuf2.0-bin python3
  # tests and benchmarks
  xvfb xauth desktop-file-utils espeak-ng sox poppler-utils chromium curl sqlite3
  # the book PDF's QR codes read back
  zbar-tools
  # the shell tests' key presses (zoom keys)
  xdotool
  # the editor's end-to-end run in the desktop window: a PulseAudio virtual microphone
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  # the shell tests' private session bus (one instance, notifications)
  dbus-daemon
  # the Debian package: its checks
  lintian appstream procps
  # the hosted edition's TLS front, tested on loopback
  nginx-light openssl
  # the hosted edition over PostgreSQL: the client library, and a throwaway cluster in the tests
  libpq-dev postgresql-15
  # the hosted edition's media in an S3 store: a throwaway one-node Ceph with radosgw in the tests
  ceph-mon ceph-osd radosgw
)
if [[ "${QUILLET_BENCH:-}" == 1 ]]; then
  PACKAGES+=(hyperfine wrk nginx-light python3 stress-ng gcc libmicrohttpd-dev)
fi

# Node.js and npm: keep whichever the machine already has (its npm may ship inside its nodejs).
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
